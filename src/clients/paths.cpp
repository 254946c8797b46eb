#include "clients/paths.h"

#include "client/daemon_start.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace zelvane::clients {

namespace {

constexpr std::string_view kHomeVar = "ZELVANE_HOME";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool exists(platform::Env& env, const std::string& path) {
  return env.stat(path, true).ok();
}

}  // namespace

std::optional<std::string> home_dir(platform::Env& env) {
  if (auto home = env.get_var(std::string(kHomeVar))) {
    // An empty or relative home would root every client path at "/" or at
    // the working directory.
    if (home->empty() || home->front() != '/') return std::nullopt;
    return platform::utf8_lossy(*home);
  }
  return platform::user_home_dir(env);
}

PathVars path_vars(std::string_view home, platform::Env& env) {
  std::string base(home);
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  PathVars vars;
  vars.home = base;
  vars.appdata = base + "/AppData/Roaming";
  vars.local_appdata = base + "/AppData/Local";
  vars.xdg_config_home = base + "/.config";
  vars.xdg_data_home = base + "/.local/share";
  if (!env.get_var(std::string(kHomeVar))) {
    vars.client_env = true;
    const std::pair<const char*, std::string*> overrides[] = {{"APPDATA", &vars.appdata},
                                                               {"LOCALAPPDATA", &vars.local_appdata},
                                                               {"XDG_CONFIG_HOME", &vars.xdg_config_home},
                                                               {"XDG_DATA_HOME", &vars.xdg_data_home}};
    for (const auto& [name, field] : overrides) {
      if (auto value = platform::env_text(env, name)) *field = *value;
    }
  }
  return vars;
}

std::string expand_path(const PathVars& vars, std::string_view path) {
  std::string out(path);
  replace_all(out, "$XDG_CONFIG_HOME", vars.xdg_config_home);
  replace_all(out, "$XDG_DATA_HOME", vars.xdg_data_home);
  replace_all(out, "$LOCALAPPDATA", vars.local_appdata);
  replace_all(out, "$APPDATA", vars.appdata);
  replace_all(out, "$HOME", vars.home);
  for (char& c : out) {
    if (c == '\\') c = kSeparator;
  }
  return out;
}

std::optional<std::string> client_config_path(const ClientFile& file, Scope scope, const PathVars& vars,
                                              platform::Env& env) {
  if (auto it = file.overrides.find("user_env"); scope == Scope::kUser && vars.client_env && it != file.overrides.end()) {
    const auto* pair = std::get_if<toml::TomlValue::Array>(&it->second.v);
    const auto* name = pair && pair->size() == 2 ? std::get_if<std::string>(&(*pair)[0].v) : nullptr;
    const auto* under = pair && pair->size() == 2 ? std::get_if<std::string>(&(*pair)[1].v) : nullptr;
    if (name && under) {
      if (auto dir = platform::env_text(env, *name)) return expand_path(vars, *dir + "/" + *under);
    }
  }
  const std::string key = std::string(scope_word(scope)) + "_" + std::string(kOsWord);
  if (auto it = file.overrides.find(key); it != file.overrides.end()) {
    if (const auto* text = std::get_if<std::string>(&it->second.v)) return expand_path(vars, *text);
  }
  const auto& plain = scope == Scope::kUser ? file.user : file.project;
  if (!plain) return std::nullopt;
  return expand_path(vars, *plain);
}

bool client_installed(const Client& client, std::string_view home, platform::Env& env) {
  if (client.cli && client::find_on_path(client.cli->binary, env)) return true;
  const PathVars vars = path_vars(home, env);
  if (client.file) {
    for (Scope scope : {Scope::kUser, Scope::kProject}) {
      if (auto path = client_config_path(*client.file, scope, vars, env); path && exists(env, *path)) return true;
    }
  }
  std::vector<std::string> dirs;
  if (const auto* one = std::get_if<std::string>(&client.detect_dirs.v)) dirs.push_back(*one);
  if (const auto* many = std::get_if<std::vector<std::string>>(&client.detect_dirs.v)) dirs = *many;
  for (const std::string& dir : dirs) {
    if (platform::is_directory(env, expand_path(vars, dir))) return true;
  }
  return false;
}

}  // namespace zelvane::clients
