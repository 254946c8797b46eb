// Registry lookups, template expansion, path variables, config paths and
// detection of installed clients.
#include "clients/paths.h"
#include "clients/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_env.h"
#include "tools/events.h"

namespace zelvane::clients {
namespace {

using testing::ScratchDir;
using testing::TestEnv;

TEST(Registry, SixteenClientsInOrder) {
  const char* ids[] = {"claude-code", "cursor", "codex",    "gemini-cli", "grok",     "cline",
                       "opencode",    "qwen-code", "kiro", "copilot-cli", "devin",    "windsurf",
                       "zed",         "vscode",  "factory-droid", "openhands"};
  const auto clients = registry_clients();
  ASSERT_EQ(clients.size(), std::size(ids));
  for (size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(clients[i].id, ids[i]);
  ASSERT_TRUE(find_client("zed"));
  EXPECT_EQ(find_client("zed")->display, "Zed");
  EXPECT_FALSE(find_client("Zed"));
  EXPECT_EQ(tools::client_display_name("qwen-code-mcp-client"), "Qwen Code");
  EXPECT_EQ(tools::client_display_name("mcp"), "mcp");
}

TEST(Registry, ExpandArguments) {
  const client::LaunchCommand launch{"/opt/z/zelvane", {"--flag"}};
  struct Case {
    std::vector<std::string> tmpl;
    std::vector<std::string> scope;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"mcp", "add", "{scope}", "{name}", "--", "{command}", "{args}"},
       {"--scope", "user"},
       {"mcp", "add", "--scope", "user", "zelvane", "--", "/opt/z/zelvane", "--flag", "mcp"}},
      {{"mcp", "remove", "{name}", "{scope}"}, {}, {"mcp", "remove", "zelvane"}},
      {{"--name={name}", "{command}x"}, {}, {"--name={name}", "{command}x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_arguments(c.tmpl, c.scope, launch), c.want);
  EXPECT_EQ(expand_arguments({"{command}", "{args}"}, {}, {}), (std::vector<std::string>{"", "mcp"}));
}

TEST(Paths, HomeDirectory) {
  TestEnv env;
  env.vars = {{"HOME", "/home/me"}};
  EXPECT_EQ(home_dir(env), "/home/me");
  env.vars["ZELVANE_HOME"] = "/tmp/h";
  EXPECT_EQ(home_dir(env), "/tmp/h");
  for (const char* refused : {"", "relative/home"}) {
    env.vars["ZELVANE_HOME"] = refused;
    EXPECT_EQ(home_dir(env), std::nullopt) << refused;
  }
}

TEST(Paths, VariablesAndExpansion) {
  TestEnv env;
  env.vars = {{"ZELVANE_HOME", "/h/"}, {"XDG_CONFIG_HOME", "/elsewhere"}};
  PathVars vars = path_vars("/h//", env);
  EXPECT_EQ(vars.home, "/h");
  EXPECT_EQ(vars.appdata, "/h/AppData/Roaming");
  EXPECT_EQ(vars.local_appdata, "/h/AppData/Local");
  EXPECT_EQ(vars.xdg_config_home, "/h/.config");  // ZELVANE_HOME: the environment is not read
  EXPECT_EQ(vars.xdg_data_home, "/h/.local/share");

  env.vars = {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "/data"}, {"APPDATA", "/app"}};
  vars = path_vars("/home/me", env);
  EXPECT_EQ(vars.xdg_config_home, "/home/me/.config");
  EXPECT_EQ(vars.xdg_data_home, "/data");
  EXPECT_EQ(vars.appdata, "/app");

  EXPECT_EQ(expand_path(vars, "$HOME/.cursor/mcp.json"), "/home/me/.cursor/mcp.json");
  EXPECT_EQ(expand_path(vars, "$XDG_DATA_HOME\\zed"), "/data/zed");
  EXPECT_EQ(expand_path(vars, "$OTHER//x"), "$OTHER//x");
  EXPECT_EQ(expand_path(vars, ".mcp.json"), ".mcp.json");
}

TEST(Paths, ConfigPathPerScope) {
  TestEnv env;
  const PathVars vars = path_vars("/home/me", env);
  struct Case {
    const char* id;
    Scope scope;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"cursor", Scope::kUser, "/home/me/.cursor/mcp.json"},
      {"cursor", Scope::kProject, ".cursor/mcp.json"},
      {"claude-code", Scope::kUser, std::nullopt},
      {"windsurf", Scope::kProject, std::nullopt},
      {"zed", Scope::kUser, "/home/me/.config/zed/settings.json"},
  };
  for (const Case& c : cases) {
    auto client = find_client(c.id);
    ASSERT_TRUE(client && client->file) << c.id;
    EXPECT_EQ(client_config_path(*client->file, c.scope, vars), c.want) << c.id;
  }
  // A per-OS key wins over the plain key; one that is not text is never a path.
  ClientFile file;
  file.user = "$HOME/plain.json";
  file.overrides["user_linux"] = toml::TomlValue{int64_t{3}};
  EXPECT_EQ(client_config_path(file, Scope::kUser, vars), "/home/me/plain.json");
  file.overrides["user_linux"] = toml::TomlValue{std::string("$HOME/linux.json")};
  EXPECT_EQ(client_config_path(file, Scope::kUser, vars), "/home/me/linux.json");
}

TEST(Paths, ClientHomeVariablesMoveUserFiles) {
  TestEnv env;
  env.vars = {{"CODEX_HOME", "/codex-home"}, {"CLINE_DIR", "/cl"}, {"COPILOT_HOME", ""}};
  struct Case {
    const char* id;
    std::string want;
  };
  const Case cases[] = {
      {"codex", "/codex-home/config.toml"},
      {"cline", "/cl/data/settings/cline_mcp_settings.json"},
      {"copilot-cli", "/home/me/.copilot/mcp-config.json"},  // empty: not set
      {"gemini-cli", "/home/me/.gemini/settings.json"},
      {"opencode", "/home/me/.config/opencode/opencode.jsonc"},
  };
  const PathVars vars = path_vars("/home/me", env);
  for (const Case& c : cases) {
    EXPECT_EQ(client_config_path(*find_client(c.id)->file, Scope::kUser, vars, env), c.want) << c.id;
  }
  EXPECT_EQ(client_config_path(*find_client("codex")->file, Scope::kProject, vars, env), ".codex/config.toml");
  // Under ZELVANE_HOME no variable of the environment is read.
  env.vars["ZELVANE_HOME"] = "/z";
  EXPECT_EQ(client_config_path(*find_client("codex")->file, Scope::kUser, path_vars("/z", env), env),
            "/z/.codex/config.toml");
}

TEST(Paths, Installed) {
  ScratchDir home;
  TestEnv env;
  env.vars = {{"ZELVANE_HOME", home.path().string()}, {"PATH", (home / "bin").string()}};
  const auto cursor = *find_client("cursor");
  EXPECT_FALSE(client_installed(cursor, home.path().string(), env));
  // A plain file where the detection directory would be does not count.
  std::ofstream(home / ".cursor") << "";
  EXPECT_FALSE(client_installed(cursor, home.path().string(), env));
  std::filesystem::remove(home / ".cursor");
  std::filesystem::create_directory(home / ".cursor");
  EXPECT_TRUE(client_installed(cursor, home.path().string(), env));

  // A client whose command is on PATH.
  const auto codex = *find_client("codex");
  EXPECT_FALSE(client_installed(codex, home.path().string(), env));
  std::filesystem::create_directory(home / "bin");
  std::ofstream(home / "bin" / "codex") << "#!/bin/sh\n";
  ::chmod((home / "bin" / "codex").c_str(), 0755);
  EXPECT_TRUE(client_installed(codex, home.path().string(), env));

  // The npm `grok` is another program: its name on PATH and a ~/.grok do not
  // show Grok Build installed; its config file does.
  const auto grok = *find_client("grok");
  std::ofstream(home / "bin" / "grok") << "#!/bin/sh\n";
  ::chmod((home / "bin" / "grok").c_str(), 0755);
  std::filesystem::create_directory(home / ".grok");
  EXPECT_FALSE(client_installed(grok, home.path().string(), env));
  std::ofstream(home / ".grok" / "config.toml") << "";
  EXPECT_TRUE(client_installed(grok, home.path().string(), env));

  // A config file that exists shows the client installed.
  const auto kiro = *find_client("kiro");
  std::filesystem::create_directories(home / ".kiro-not" );
  EXPECT_FALSE(client_installed(kiro, home.path().string(), env));
  std::filesystem::create_directories(home / ".kiro" / "settings");
  EXPECT_TRUE(client_installed(kiro, home.path().string(), env));
}

}  // namespace
}  // namespace zelvane::clients
