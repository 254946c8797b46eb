// Per-user and machine-wide locations, after the XDG base-directory rules.
#include "platform/paths.h"

namespace zelvane::platform {

std::optional<std::filesystem::path> per_user_data_base(Env& env) {
  if (auto xdg = env_text(env, "XDG_DATA_HOME"); xdg && xdg->front() == '/') return std::filesystem::path(*xdg);
  if (auto home = env_text(env, "HOME")) return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

std::string machine_config_dir() { return "/etc"; }

}  // namespace zelvane::platform
