// `zelvane init` against fake client commands on a temporary PATH and config
// files under a temporary home: the printed lines, the JSON report, dry runs,
// backups, repointing and failures.
#include "commands/init_clients.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "clients/file_writes.h"
#include "file_bytes.h"
#include "json/text.h"
#include "test_env.h"
#include "survivors.h"

namespace zelvane::commands {
namespace {

using testing::ScratchDir;
using testing::TestEnv;
using testing::read_bytes;

class FixedClockEnv : public TestEnv {
 public:
  uint64_t now_ticks_1601() override { return (11'644'473'600ull + 1'700'000'000ull) * 10'000'000ull; }
};

struct Machine {
  ScratchDir home;
  FixedClockEnv env;
  Machine() {
    std::filesystem::create_directories(home / "bin");
    env.vars = {{"ZELVANE_HOME", home.path().string()},
                {"PATH", (home / "bin").string() + ":/usr/bin:/bin"},
                {"ZELVANE_LAUNCH", R"(["/opt/z/zelvane"])"}};
  }
  void command(const std::string& name, const std::string& script) {
    const auto path = home / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::pair<std::string, std::string> init(std::vector<std::string> ids, bool dry_run = false, bool json = false,
                                           const char* scope = "user") {
    StringOutput out;
    auto status = init_clients(out, dry_run, ids, scope, json, render::ColourChoice::kNever, env);
    return {out.text(), status.ok() ? "" : status.error().text()};
  }
};

TEST(InitClients, NothingInstalled) {
  Machine m;
  auto [text, error] = m.init({"cursor", "kiro"});
  EXPECT_EQ(error, "");
  EXPECT_EQ(text,
            "  Cursor         not installed      \n"
            "  Kiro           not installed      \n"
            "\nNo MCP clients were found on this machine, so nothing was registered.\n"
            "Install one of the clients above and run `zelvane init` again. Any other client that speaks MCP works "
            "too: configure it to run `zelvane mcp`.\n");
}

TEST(InitClients, ChoosingClients) {
  Machine m;
  EXPECT_EQ(m.init({"nope"}).second.rfind("no client named `nope`; known clients: claude-code, cursor, codex, ", 0),
            0u);
  auto [text, error] = m.init({"kiro", "cursor", "cursor"});
  EXPECT_EQ(text.find("Cursor"), 2u);  // registry order, once
  EXPECT_EQ(text.find("Cursor", 3), std::string::npos);
  EXPECT_EQ(parse_scope("PROJECT"), clients::Scope::kProject);
  EXPECT_EQ(parse_scope("team"), std::nullopt);
  EXPECT_EQ(m.init({}, false, false, "team").second, "unknown scope `team`");
}

TEST(InitClients, EditsConfigFilesWithBackupsThenSaysAlreadyRegistered) {
  Machine m;
  const auto config = m.home / ".cursor" / "mcp.json";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "{\n  // mine\n  \"mcpServers\": {}\n}\n";
  ::chmod(config.c_str(), 0600);

  auto dry = m.init({"cursor"}, true);
  EXPECT_EQ(dry.first, "  Cursor         would add          " + config.string() +
                           "\n"
                           "      -   \"mcpServers\": {}\n      +   \"mcpServers\": {\n      +     \"zelvane\": {\n"
                           "      +       \"command\": \"/opt/z/zelvane\",\n      +       \"args\": [\n"
                           "      +         \"mcp\"\n      +       ]\n      +     }\n      +   }\n"
                           "\nNothing was run or written: this was a dry run.\n");
  EXPECT_EQ(read_bytes(config), "{\n  // mine\n  \"mcpServers\": {}\n}\n");

  // An earlier backup of the same second is kept: the new one takes "-1".
  const std::string backup = config.string() + ".zelvane-backup-1700000000";
  std::ofstream(backup) << "earlier";
  auto [text, error] = m.init({"cursor"});
  EXPECT_EQ(error, "");
  EXPECT_EQ(text, "  Cursor         added              " + config.string() + "\n      backup: " + backup +
                      "-1\n\nRegistered with 1 client(s). Restart them to pick up the tools.\n");
  EXPECT_EQ(read_bytes(backup), "earlier");
  EXPECT_EQ(read_bytes(backup + "-1"), "{\n  // mine\n  \"mcpServers\": {}\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat((backup + "-1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_bytes(config).find("// mine"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(config.string() + ".tmp"));

  auto again = m.init({"cursor"});
  EXPECT_EQ(again.first, "  Cursor         already registered " + config.string() +
                             "\n\nNothing to change: every client found already has this Zelvane.\n");
}

TEST(InitClients, JsonReport) {
  Machine m;
  m.command("codex", "exit 0");
  auto [text, error] = m.init({"codex", "cursor"}, true, true);
  EXPECT_EQ(error, "");
  auto report = parse_json_text(text);
  ASSERT_TRUE(report.ok()) << text;
  EXPECT_EQ(report->dump(),
            R"({"scope":"user","dry_run":true,"command":"/opt/z/zelvane","command_line":"/opt/z/zelvane mcp",)"
            R"("command_argv":["/opt/z/zelvane","mcp"],"clients":[{"id":"cursor","client":"Cursor","scope":"user",)"
            R"("method":"none","action":"not installed","detail":"","note":null,"backup":null,"error":null},)"
            R"({"id":"codex","client":"Codex CLI","scope":"user","method":"client command","action":"would run",)"
            R"("detail":"codex mcp add zelvane -- /opt/z/zelvane mcp","note":null,"backup":null,"error":null}]})");
}

TEST(InitClients, ClientCommandsRepointAndFail) {
  Machine m;
  const auto log = m.home / "argv.log";
  // Claude's status names an old program; its remove fails; its add succeeds.
  m.command("claude",
            "echo \"$*\" >> " + log.string() +
                "\ncase \"$2\" in get) echo 'zelvane: /old/zelvane mcp';; remove) exit 1;; esac");
  // Gemini's add fails with its reason on standard output only.
  m.command("gemini", "case \"$2\" in list) exit 0;; add) echo '  already exists  '; exit 1;; esac");
  auto [text, error] = m.init({"claude-code", "gemini-cli"});
  EXPECT_EQ(read_bytes(log),
            "mcp get zelvane\nmcp remove zelvane --scope user\nmcp add --scope user zelvane -- /opt/z/zelvane mcp\n");
  EXPECT_EQ(text,
            "  Claude Code    repointed          was /old/zelvane; now claude mcp add --scope user zelvane -- "
            "/opt/z/zelvane mcp\n"
            "  Gemini CLI     failed             gemini mcp add -s user zelvane /opt/z/zelvane mcp\n"
            "      error: `gemini mcp add -s user zelvane /opt/z/zelvane mcp` failed: already exists\n"
            "\nRegistered with 1 client(s) (1 failed). Restart them to pick up the tools.\n");
  EXPECT_EQ(error, "could not register with Gemini CLI (the lines above say why)");
}

// Runs for at most a second whatever the limit asked, and records the limit.
struct ShortRunner final : clients::CommandRunner {
  std::chrono::seconds asked{0};
  platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::seconds limit, const std::string& message,
                            const std::string& working_dir) override {
    asked = limit;
    return clients::QuietRunner().run(program, args, std::chrono::seconds(1), message, working_dir);
  }
};

TEST(InitClients, AnAddPastItsLimitSaysSoAsATimeOut) {
  Machine m;
  m.command("qwen", "case \"$2\" in list) exit 0;; esac; exec sleep 978.12");
  ShortRunner runner;
  auto planned = plan_registrations(false, {"qwen-code"}, std::nullopt, client::launch_command(m.env), runner, m.env);
  ASSERT_TRUE(planned);
  auto applied = apply_registration(planned->front(), runner, m.env);
  ASSERT_FALSE(applied);
  EXPECT_EQ(runner.asked, clients::kChangeLimit);
  EXPECT_TRUE(applied.error().timed_out);
  EXPECT_EQ(applied.error().text, "`qwen mcp add -s user zelvane /opt/z/zelvane mcp` did not finish in 120 s");
  EXPECT_FALSE(testing::process_survives("sleep 978.12"));
}

TEST(InitClients, EmptyHomeRefusesEveryClient) {
  Machine m;
  m.env.vars["ZELVANE_HOME"] = "";
  auto [text, error] = m.init({"cursor"});
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "  Cursor         skipped            cannot find your home directory\n");
}

TEST(InitClients, WriteErrors) {
  Machine m;
  clients::ConfigChange change;
  change.path = (m.home / "file" / "sub" / "c.json").string();
  change.creates = true;
  change.after = "{}\n";
  std::ofstream(m.home / "file") << "";
  auto written = write_config_edit(change, m.env);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("cannot create " + (m.home / "file" / "sub").string() + ": ", 0), 0u)
      << written.error();
}

}  // namespace
}  // namespace zelvane::commands
