// The order in which the data directory is chosen, and its refusals.
#include "persist/datadir.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/shell_quote.h"
#include "persist/dirlock.h"
#include "platform/paths.h"

namespace zelvane::persist {
namespace {

constexpr const char* kDataDirVariable = "ZELVANE_DATA_DIR";
constexpr const char* kForbidVariable = "ZELVANE_FORBID_PER_USER_DATA_DIR";

DataDirError policy_failed(const PolicyError& error) {
  DataDirError out;
  out.kind = DataDirError::Kind::Policy;
  out.policy = error;
  return out;
}

// The path's components without empty ones, and whether it is absolute.
std::pair<bool, std::vector<std::string_view>> components(const std::string& text) {
  std::vector<std::string_view> parts;
  const std::string_view view = text;
  size_t start = 0;
  while (start <= view.size()) {
    const size_t slash = view.find('/', start);
    const size_t end = slash == std::string_view::npos ? view.size() : slash;
    if (end > start) parts.push_back(view.substr(start, end - start));
    start = end + 1;
  }
  return {!view.empty() && view.front() == '/', std::move(parts)};
}

}  // namespace

std::string_view data_dir_source_word(DataDirSource source) {
  switch (source) {
    case DataDirSource::Policy: return "policy";
    case DataDirSource::Environment: return "environment";
    case DataDirSource::Project: return "project";
    case DataDirSource::PerUser: return "per-user";
  }
  return "per-user";
}

std::string_view data_dir_source_phrase(DataDirSource source) {
  switch (source) {
    case DataDirSource::Policy: return "pinned by the machine policy";
    case DataDirSource::Environment: return "from ZELVANE_DATA_DIR";
    case DataDirSource::Project: return "this project's own";
    case DataDirSource::PerUser: return "per-user";
  }
  return "per-user";
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

namespace {

// A directory of another user, or one that other users may write to, is
// refused: its owner, or one of them, could put their own file in place of
// zelvane.endpoint and receive this user's writes (and root would leave files
// of its own in another user's directory). A directory the machine policy
// pins is the administrator's choice and is taken as it is; a directory that
// does not exist yet is made private.
DataDirResult refuse_foreign_or_shared(DataDir dir, platform::Env& env) {
  if (dir.source == DataDirSource::Policy) return dir;
  auto info = env.stat(dir.path, true);
  if (!info || info->kind != platform::FileKind::Directory) return dir;
  DataDirError error;
  error.dir = dir.path;
  if (info->owner != env.user_id()) {
    error.kind = DataDirError::Kind::OtherOwner;
    error.owner = platform::user_name(info->owner);
    // A directory that cannot be searched refuses even a look at its lock.
    auto inside = env.stat(dir.path / kLockFileName, false);
    error.enter = inside || inside.error().code != EACCES;
    return Err(std::move(error));
  }
  if ((info->mode & 022) == 0) return dir;
  error.kind = DataDirError::Kind::WritableByOthers;
  error.mode = info->mode;
  return Err(std::move(error));
}

DataDirResult choose_data_dir(const PolicyOutcome& policy, platform::Env& env) {
  if (!policy) return Err(policy_failed(policy.error()));
  if ((*policy)->data_dir) return DataDir{*(*policy)->data_dir, DataDirSource::Policy};

  auto cwd = env.current_dir();
  const std::filesystem::path working = cwd ? *cwd : std::filesystem::path(".");

  // Set but empty is refused rather than taken for the working directory; a
  // relative value is made absolute here, where it is read.
  if (auto raw = env.get_var(kDataDirVariable); raw && raw->empty()) {
    return Err(DataDirError{DataDirError::Kind::EmptyVariable});
  }
  if (auto named = platform::env_text(env, kDataDirVariable)) {
    return DataDir{(working / *named).lexically_normal(), DataDirSource::Environment};
  }

  const auto project = working / ".zelvane";
  if (platform::is_directory(env, project)) return DataDir{project, DataDirSource::Project};

  const auto base = platform::per_user_data_base(env);
  if (!base) return Err(DataDirError{DataDirError::Kind::CannotResolve});
  const auto per_user = *base / "zelvane";
  if (env.get_var(kForbidVariable)) {
    DataDirError error;
    error.kind = DataDirError::Kind::PerUserForbidden;
    error.dir = per_user;
    return Err(std::move(error));
  }
  return DataDir{per_user, DataDirSource::PerUser};
}

}  // namespace

DataDirResult resolve_data_dir(const PolicyOutcome& policy, platform::Env& env) {
  auto chosen = choose_data_dir(policy, env);
  if (!chosen) return chosen;
  return refuse_foreign_or_shared(std::move(chosen).value(), env);
}

DataDirResult check_data_dir_pin(const std::optional<std::filesystem::path>& requested, const PolicyOutcome& policy,
                                 platform::Env& env) {
  if (!policy) return Err(policy_failed(policy.error()));
  if (const auto& pinned = (*policy)->data_dir) {
    if (!requested || same_path(*requested, *pinned)) return DataDir{*pinned, DataDirSource::Policy};
    DataDirError error;
    error.kind = DataDirError::Kind::PinConflict;
    error.pinned = pinned->native();
    error.requested = requested->native();
    return Err(std::move(error));
  }
  if (requested) return refuse_foreign_or_shared(DataDir{*requested, DataDirSource::Environment}, env);
  return resolve_data_dir(policy, env);
}

std::string data_dir_error_text(const DataDirError& error) {
  switch (error.kind) {
    case DataDirError::Kind::EmptyVariable:
      return std::string(kDataDirVariable) + " is set but empty; name a directory in it, or unset it";
    case DataDirError::Kind::CannotResolve:
      return std::string("cannot work out where to keep data; set ") + kDataDirVariable;
    case DataDirError::Kind::PerUserForbidden:
      return "refusing to use the real per-user data directory " + error.dir.native() + ".\n         " +
             kForbidVariable + " is set, which tests do so that a test which\n" +
             "          forgets to choose a directory fails here instead of writing into\n" +
             "          somebody's own store. Set " + kDataDirVariable + " to a temporary directory.";
    case DataDirError::Kind::PinConflict:
      return "the machine policy pins the data directory to " + error.pinned + ", so " + error.requested +
             " cannot be used. Drop --data-dir and " + kDataDirVariable +
             ": memory for every user on this machine is kept where the policy says, and only an administrator "
             "can change that.";
    case DataDirError::Kind::Policy:
      return policy_error_text(error.policy);
    case DataDirError::Kind::WritableByOthers: {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", error.mode & 07777u);
      return "the data directory " + error.dir.native() + " has mode " + mode +
             ": other users can write to it, and so could swap its endpoint file for their own and receive "
             "this user's memory. Make it private with `chmod 700 " + shell_quoted(error.dir.native()) +
             "` and try again.";
    }
    case DataDirError::Kind::OtherOwner:
      return "the data directory " + error.dir.native() + " belongs to " + error.owner +
             (error.enter ? "; Zelvane uses only a data directory of your own" : "; it cannot be used from here");
  }
  return {};
}

}  // namespace zelvane::persist
