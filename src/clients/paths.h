// Where client configuration lives on this machine: the home directory
// (ZELVANE_HOME replaces it and then every path variable derives from it),
// the path variables of registry paths, a client's config path for a scope,
// and whether a client is installed. Read-only; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "clients/registry.h"
#include "platform/env.h"

namespace zelvane::clients {

// The operating system as registry override keys name it.
inline constexpr std::string_view kOsWord = "linux";
inline constexpr char kSeparator = '/';

struct PathVars {
  std::string home;
  std::string appdata;
  std::string local_appdata;
  std::string xdg_config_home;
  std::string xdg_data_home;
  // Client home variables (a config file's `user_env`) are honoured only
  // when ZELVANE_HOME is not set.
  bool client_env = false;
};

// ZELVANE_HOME when set to an absolute path; an empty or relative one counts
// as no home at all. Otherwise the user's home directory, or nothing.
std::optional<std::string> home_dir(platform::Env& env = platform::Env::system());

// The variables for `home`. Without ZELVANE_HOME, APPDATA, LOCALAPPDATA,
// XDG_CONFIG_HOME and XDG_DATA_HOME replace their defaults when set and not
// empty; with it, nothing is read from the environment.
PathVars path_vars(std::string_view home, platform::Env& env = platform::Env::system());

// `$XDG_CONFIG_HOME`, `$XDG_DATA_HOME`, `$LOCALAPPDATA`, `$APPDATA` and
// `$HOME` replaced, separators made the system's own.
std::string expand_path(const PathVars& vars, std::string_view path);

// In user scope, a `user_env` of [variable, path under it] whose variable is
// set and not empty (a client's own home, such as CODEX_HOME) gives the path.
// Otherwise `user_linux` / `project_linux` when it is text, else `user` /
// `project`, expanded; nothing when the client has no path for the scope.
std::optional<std::string> client_config_path(const ClientFile& file, Scope scope, const PathVars& vars,
                                              platform::Env& env = platform::Env::system());

// Its command is on PATH, its user or project config path exists, or one of
// its detect_dirs is a directory.
bool client_installed(const Client& client, std::string_view home, platform::Env& env = platform::Env::system());

}  // namespace zelvane::clients
