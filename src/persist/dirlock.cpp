// Taking, probing and releasing the data-directory lock; reading and writing
// the endpoint file.
#include "persist/dirlock.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "platform/lock_holder.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "records/page_build.h"

namespace zelvane::persist {
namespace {

constexpr auto kLockPatience = std::chrono::seconds(1);
constexpr auto kLockRetryPause = std::chrono::milliseconds(5);
constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ull;
constexpr uint64_t kTicksPerSecond = 10'000'000ull;

LockError io_error(std::string context, platform::OsError cause) {
  LockError error;
  error.kind = LockError::Kind::Io;
  error.context = std::move(context);
  error.cause = std::move(cause);
  return error;
}

constexpr size_t kMaxEndpointBytes = 65536;

std::filesystem::path endpoint_path(const std::filesystem::path& dir) { return dir / kEndpointFileName; }

// Why a file of the data directory is not this user's alone to trust: it is
// no regular file, another user owns it, or group or others may write to it.
std::optional<std::string> untrusted_file(const platform::FileInfo& info, platform::Env& env) {
  if (info.kind != platform::FileKind::Regular) return "it is not a regular file";
  if (info.owner != env.user_id()) return "it belongs to " + platform::user_name(info.owner);
  if ((info.mode & 022) != 0) return std::string("group or others can write to it");
  return std::nullopt;
}

void remove_endpoint(platform::Env& env, const std::filesystem::path& dir) {
  (void)env.remove_file(endpoint_path(dir));
}

// The endpoint, when it names a process that still exists. A holder killed
// without warning leaves its endpoint behind; a process that takes the free
// lock for a moment (a probe) must not be reported as that dead holder.
std::optional<Endpoint> live_endpoint(platform::Env& env, const std::filesystem::path& dir) {
  auto endpoint = read_endpoint(dir, env);
  if (endpoint && env.process_exists(endpoint->pid)) return endpoint;
  return std::nullopt;
}

LockError in_use(const std::optional<Endpoint>& endpoint, const std::filesystem::path& dir) {
  LockError error;
  error.kind = LockError::Kind::InUse;
  if (endpoint) {
    error.pid = endpoint->pid;
    if (endpoint->port) error.serving = ", serving on 127.0.0.1:" + std::to_string(*endpoint->port);
  } else {
    error.pid = data_dir_holder(dir).value_or(0);
  }
  return error;
}

}  // namespace

std::string lock_error_text(const LockError& error) {
  if (error.kind == LockError::Kind::Io) return error.context + ": " + error.cause.message;
  const std::string holder = error.pid != 0 ? "process " + std::to_string(error.pid) : "another process";
  return "this data directory is in use by " + holder + error.serving.value_or("") +
         ".\nOnly one process can write to a Zelvane data directory at a time.";
}

DirLock::DirLock(platform::Env& env, std::filesystem::path dir, std::unique_ptr<platform::File> file)
    : env_(&env), dir_(std::move(dir)), file_(std::move(file)) {}

DirLock& DirLock::operator=(DirLock&& other) noexcept {
  if (this != &other) {
    end();
    env_ = other.env_;
    dir_ = std::move(other.dir_);
    file_ = std::move(other.file_);
  }
  return *this;
}

DirLock::~DirLock() { end(); }

void DirLock::end() {
  if (!file_) return;
  release_data_dir(*this);
  (void)file_->close();
  file_.reset();
}

void release_data_dir(DirLock& lock) {
  if (lock.file() == nullptr) return;
  remove_endpoint(lock.env(), lock.dir());
  // Unlocking twice over the same whole file costs nothing and leaves no
  // doubt that the lock is gone.
  (void)lock.file()->unlock();
  (void)lock.file()->unlock();
}

Result<DirLock, LockError> lock_data_dir(const std::filesystem::path& dir, platform::Env& env) {
  if (auto made = platform::create_dirs(env, dir, 0700); !made) {
    return Err(io_error("cannot create " + dir.native(), made.error()));
  }
  const auto lock_path = dir / kLockFileName;
  auto file = env.open_file(lock_path,
                            platform::kRead | platform::kWrite | platform::kCreate | platform::kNoFollow |
                                platform::kNonBlock,
                            0600);
  if (!file) return Err(io_error("cannot open " + lock_path.native(), std::move(file).error()));
  auto info = (*file)->info();
  if (!info) return Err(io_error("cannot open " + lock_path.native(), std::move(info).error()));
  if (auto why = untrusted_file(*info, env)) {
    return Err(io_error("refusing " + lock_path.native(), platform::OsError::with_text(*why)));
  }

  const auto deadline = env.monotonic_now() + kLockPatience;
  for (;;) {
    if ((*file)->try_lock().ok()) {
      remove_endpoint(env, dir);
      return DirLock(env, dir, std::move(*file));
    }
    if (env.monotonic_now() >= deadline || live_endpoint(env, dir)) break;
    env.sleep_for(kLockRetryPause);
  }
  auto endpoint = live_endpoint(env, dir);
  (void)(*file)->close();
  return Err(in_use(endpoint, dir));
}

std::optional<Endpoint> probe_data_dir(const std::filesystem::path& dir, platform::Env& env) {
  // Read only: a lock is taken as well through it, and a directory that only
  // reads (a read-only mount, another user's) is probed all the same.
  auto file = env.open_file(dir / kLockFileName, platform::kRead);
  if (!file) return std::nullopt;
  if ((*file)->try_lock().ok()) {
    remove_endpoint(env, dir);
    (void)(*file)->unlock();
    return std::nullopt;
  }
  return read_endpoint(dir, env);
}

bool data_dir_held(const std::filesystem::path& dir, platform::Env& env) {
  auto file = env.open_file(dir / kLockFileName, platform::kRead);
  if (!file) return false;
  if (!(*file)->try_lock().ok()) return true;
  (void)(*file)->unlock();
  return false;
}

std::optional<uint32_t> data_dir_holder(const std::filesystem::path& dir) {
  return platform::lock_holder_pid(dir / kLockFileName);
}

std::string held_without_endpoint_text(const std::filesystem::path& dir, std::string_view shown) {
  const std::optional<uint32_t> pid = data_dir_holder(dir);
  return (pid ? "process " + std::to_string(*pid) : std::string("another process")) + " holds " + std::string(shown) +
         ", but its endpoint file cannot be read";
}

std::optional<Endpoint> read_endpoint(const std::filesystem::path& dir, platform::Env& env) {
  // Its port and token are trusted only from a file that this user alone
  // could have written.
  auto file = platform::read_regular_file(env, endpoint_path(dir), kMaxEndpointBytes, platform::kNoFollow);
  if (!file || untrusted_file(file->info, env)) return std::nullopt;
  auto endpoint = zelvane::read_endpoint(file->bytes);
  if (!endpoint) return std::nullopt;
  return std::move(*endpoint);
}

Endpoint new_endpoint(platform::Env& env) {
  Endpoint endpoint;
  endpoint.version = kEndpointVersion;
  endpoint.pid = env.process_id();
  const uint64_t ticks = env.now_ticks_1601();
  endpoint.started_unix = ticks < kTicksFrom1601To1970 ? 0 : (ticks - kTicksFrom1601To1970) / kTicksPerSecond;
  endpoint.zelvane_version = kZelvaneVersion;
  endpoint.page_build = page_build_id();
  return endpoint;
}

Result<std::string, LockError> render_endpoint(const Endpoint& endpoint) {
  try {
    return endpoint_to_json(endpoint).dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return Err(io_error("cannot render the endpoint file", platform::OsError::with_text(e.what())));
  }
}

Status<LockError> write_endpoint(const DirLock& lock, const Endpoint& endpoint) {
  auto text = render_endpoint(endpoint);
  if (!text) return Err(std::move(text).error());
  const auto target = endpoint_path(lock.dir());
  platform::ReplaceOptions options;
  options.mode = 0600;
  options.keep_existing_mode = false;
  options.follow_links = false;
  auto written = platform::replace_file(lock.env(), target, *text, options);
  if (written) return {};
  const auto& error = written.error();
  const char* verb = "cannot install ";
  switch (error.step) {
    case platform::ReplaceStep::Create: verb = "cannot create "; break;
    case platform::ReplaceStep::Write: verb = "cannot write "; break;
    case platform::ReplaceStep::Flush: verb = "cannot flush "; break;
    case platform::ReplaceStep::Install: verb = "cannot install "; break;
  }
  return Err(io_error(verb + error.path.native(), error.cause));
}

}  // namespace zelvane::persist
