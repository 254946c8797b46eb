// Per-user and machine-wide locations, after the XDG base-directory rules.
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/unicode.h"

namespace zelvane::platform {

std::optional<std::filesystem::path> per_user_data_base(Env& env) {
  if (auto xdg = env_text(env, "XDG_DATA_HOME"); xdg && xdg->front() == '/') return std::filesystem::path(*xdg);
  if (auto home = env_text(env, "HOME")) return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

namespace {

// One field of the password database's entry for `uid`, when it has one and
// the field is not empty.
std::optional<std::string> password_field(uid_t uid, char* passwd::*field) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->*field == nullptr || (found->*field)[0] == '\0') {
    return std::nullopt;
  }
  return utf8_lossy(found->*field);
}

}  // namespace

std::optional<std::string> user_home_dir(Env& env) {
  if (auto home = env.get_var("HOME"); home && !home->empty()) return utf8_lossy(*home);
  return password_field(getuid(), &passwd::pw_dir);
}

std::string user_name(uint32_t uid) {
  return password_field(static_cast<uid_t>(uid), &passwd::pw_name).value_or("user " + std::to_string(uid));
}

std::string machine_config_dir() { return "/etc"; }

}  // namespace zelvane::platform
