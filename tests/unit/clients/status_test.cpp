// Registration status and registration decisions, with fake client commands
// (shell scripts on a temporary PATH) where a real client will not do what
// is tested: fixed output, failures, a status that never returns.
#include "clients/register.h"
#include "clients/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_env.h"
#include "survivors.h"

namespace zelvane::clients {
namespace {

using testing::ScratchDir;
using testing::TestEnv;

// The launch that the tests below look for and register. Its second member is empty, so the
// expected `add` command lines end right after `mcp`.
const client::LaunchCommand kStatusLaunch{"/opt/z/zelvane", {}};

// Our name has to stand in the output as a word in lower case: `Zelvane: connected` counts as not
// registered. Once the name is found, the program beside it decides between registered and
// elsewhere.
TEST(StatusOutput, Words) {
  struct Case {
    const char* text;
    StatusState state;
    // A row that leaves this out still asserts something: that no other program is reported. The
    // last row is the odd one, elsewhere with no program, because the output repeats only the bare
    // word `zelvane` and gives no path.
    std::optional<std::string> other = std::nullopt;
  };
  // Quotes, commas and a `C:` drive may surround or begin a path, and backslashes match slashes,
  // so `\opt\z\zelvane` is ours. Case is not forgiven: `/OPT/Z/ZELVANE` is another program.
  const Case cases[] = {
      {"No MCP servers configured", StatusState::kNotRegistered},
      {"Zelvane: connected", StatusState::kNotRegistered},
      // Codex's warning names its home, which may lie under a folder named after us.
      {"No MCP servers configured yet.\nWARNING: CODEX_HOME resolves to \"/tmp/zelvane-x/home/.codex\"",
       StatusState::kNotRegistered},
      {"zelvane:\n  Command: /opt/z/zelvane\n  Args: mcp\n", StatusState::kRegistered},
      {"\xE2\x9C\x93 zelvane: /opt/z/zelvane mcp (stdio) - Connected", StatusState::kRegistered},
      {"zelvane = {command='/opt/z/zelvane',}", StatusState::kRegistered},
      {"zelvane  \\opt\\z\\zelvane  mcp", StatusState::kRegistered},
      // Another program whose path only begins with ours is not ours.
      {"zelvane: /opt/z/zelvane-old mcp", StatusState::kElsewhere, "/opt/z/zelvane-old"},
      {"zelvane: /OPT/Z/ZELVANE mcp", StatusState::kElsewhere, "/OPT/Z/ZELVANE"},
      {"zelvane 'C:/old/zelvane', mcp", StatusState::kElsewhere, "C:/old/zelvane"},
      {"zelvane  zelvane mcp  connected", StatusState::kElsewhere},
  };
  for (const Case& c : cases) {
    // No list of arguments is passed here, and `mcp` itself is not demanded: the row `zelvane =
    // {command='/opt/z/zelvane',}` is registered without it.
    const auto s = read_status_output(c.text, kStatusLaunch.program);
    EXPECT_EQ(s.state, c.state) << c.text;
    EXPECT_EQ(s.other, c.other) << c.text;
  }
  // A path with a blank must be matched whole. Cut at the blank it would read `/opt/my`, and a
  // good registration would be taken for another program.
  EXPECT_EQ(read_status_output("zelvane: /opt/my tools/zelvane mcp", "/opt/my tools/zelvane").state,
            StatusState::kRegistered);
  // An empty program path must not match everything: the name is there, but the state is
  // elsewhere, not registered.
  EXPECT_EQ(read_status_output("zelvane", "").state, StatusState::kElsewhere);
}

// The comparison works in both directions. Missing arguments, a different value and surplus
// arguments each give elsewhere, so a client started on data directory `/d/y` does not pass for
// one asked to use `/d/x`.
TEST(StatusOutput, TheArgumentsAfterMcpMustStandThereToo) {
  const std::vector<std::string> dir{"--data-dir", "/d/x"};
  struct Case {
    const char* text;
    std::vector<std::string> after;
    StatusState state;
  };
  const Case cases[] = {
      {"zelvane: /opt/z/zelvane mcp --data-dir /d/x", dir, StatusState::kRegistered},
      {"zelvane: /opt/z/zelvane mcp", dir, StatusState::kElsewhere},
      {"zelvane: /opt/z/zelvane mcp --data-dir /d/y", dir, StatusState::kElsewhere},
      {"zelvane: /opt/z/zelvane mcp --data-dir /d/x", {}, StatusState::kElsewhere},
      {"zelvane: /opt/z/zelvane mcp", {}, StatusState::kRegistered},
  };
  for (const Case& c : cases) EXPECT_EQ(read_status_output(c.text, kStatusLaunch.program, c.after).state, c.state) << c.text;
}

// A home with fake client commands on PATH.
struct Machine {
  ScratchDir home;
  TestEnv env;
  // PATH holds only the scratch `bin` folder, so a client really installed on the test machine is
  // not found. A client's command exists for a test only once command() has written it.
  Machine() {
    std::filesystem::create_directories(home / "bin");
    env.vars = {{"ZELVANE_HOME", home.path().string()}, {"PATH", (home / "bin").string()}};
  }
  // Calling this again with the same name replaces the script, since the stream truncates the
  // file. Tests use that to change a client's answer halfway through.
  void command(const std::string& name, const std::string& script) {
    const auto path = home / "bin" / name;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement. A script still open for writing could be refused by the system when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // The result of find_client is dereferenced unchecked, here and in reg(), so `id` must be one
  // the program knows.
  RegistrationStatus status(const char* id, Scope scope = Scope::kUser) {
    QuietRunner runner;
    return registration_status(*find_client(id), scope, home.path().string(), kStatusLaunch, runner, env);
  }
  RegistrationOutcome reg(const char* id, Scope scope = Scope::kUser) {
    QuietRunner runner;
    return register_client(*find_client(id), scope, home.path().string(), kStatusLaunch, runner, env);
  }
};

TEST(RegistrationStatus, ThroughTheClientCommand) {
  Machine m;
  // `$0 $*` puts the fake's own path and arguments behind our name, so the first line names a
  // program that is not ours. The `Command:` line has to supply the match.
  m.command("claude", "echo \"zelvane: $0 $*\"; echo 'Command: /opt/z/zelvane'");
  auto s = m.status("claude-code");
  EXPECT_EQ(s.state, StatusState::kRegistered);
  EXPECT_EQ(s.source.kind, StatusSource::Kind::kCommandLine);
  // The source is worded with the plain command name, not with the scratch path the script was
  // found at.
  EXPECT_EQ(s.source.text, "claude mcp get zelvane");

  // The message contains our name, yet the failing exit makes this not registered rather than
  // elsewhere or no answer.
  m.command("claude", "echo 'No MCP server named zelvane' >&2; exit 1");
  EXPECT_EQ(m.status("claude-code").state, StatusState::kNotRegistered);

  // A long listing names us at its start.
  m.command("codex", "echo 'zelvane /opt/z/zelvane mcp'; head -c 300000 /dev/zero | tr '\\0' x");
  // 300000 bytes of filler stay below the 1 MiB limit, so the listing is still read and its first
  // words count.
  EXPECT_EQ(m.status("codex").state, StatusState::kRegistered);
  // 2097152 bytes are 2 MiB, twice the limit. Too much output gives no answer with a reason, not a
  // guess from the part already read.
  m.command("codex", "head -c 2097152 /dev/zero");
  s = m.status("codex");
  EXPECT_EQ(s.state, StatusState::kNoAnswer);
  EXPECT_EQ(s.reason, "`codex mcp list` printed more than 1 MiB");

  // The program went away between the PATH search and the run.
  m.command("gemini", "exit 0");
  auto command = status_command(*find_client("gemini-cli"), m.env);
  ASSERT_TRUE(command);
  std::filesystem::remove(command->program);
  QuietRunner runner;
  // A program that could not be started has an end of its own, so it can be told apart from one
  // that ran and failed.
  EXPECT_EQ(runner.run(command->program, command->args, kStatusLimit, "").end, platform::RunEnd::NotStarted);
}

TEST(RegistrationStatus, ColouredOutputIsReadWithoutItsEscapes) {
  Machine m;
  // As `opencode mcp list` prints it whatever TERM and NO_COLOR say.
  m.command("opencode", "printf '\\033]0;opencode\\007\\342\\227\\217  \\342\\234\\223 zelvane "
                        "\\033[90m/opt/z/zelvane mcp\\033[0m\\r\\n'");
  // The doubled backslashes leave the escapes for the shell's printf to produce. The title
  // sequence, the colour codes and the carriage return must all be gone before matching, or the
  // path would not stand cleanly behind the name.
  EXPECT_EQ(m.status("opencode").state, StatusState::kRegistered);
  // A control byte inside the path itself is not dropped. It comes back spelled out as the four
  // characters `\x01`, so the reported path still differs from `/old/zelvane`.
  m.command("opencode", "printf 'zelvane \\033[90m/old/zelvane\\001x\\033[0m mcp\\n'");
  const auto s = m.status("opencode");
  EXPECT_EQ(s.state, StatusState::kElsewhere);
  EXPECT_EQ(s.other, "/old/zelvane\\x01x");
}

TEST(Registration, AClientIsFoundByItsProgramOrByItsFolder) {
  Machine m;
  // Neither the `droid` command nor the `.factory` folder exists yet, and one of them is needed
  // for the client to count as installed.
  EXPECT_EQ(m.reg("factory-droid").action.kind, ActionKind::kNotInstalled);
  // The fake succeeds and prints nothing. That reads as not registered, which is why the decision
  // below is to run `mcp add`.
  m.command("droid", "exit 0");
  auto droid = m.reg("factory-droid");
  ASSERT_EQ(droid.action.kind, ActionKind::kRun);
  EXPECT_EQ(droid.action.args, (std::vector<std::string>{"mcp", "add", "zelvane", "--", "/opt/z/zelvane", "mcp"}));
  EXPECT_EQ(droid.note, std::nullopt);

  // A second machine is needed because the first now has `droid` on its PATH, and the command is
  // preferred to the file.
  Machine folder;
  std::filesystem::create_directories(folder.home / ".factory");
  droid = folder.reg("factory-droid");
  ASSERT_EQ(droid.action.kind, ActionKind::kEdit);
  EXPECT_EQ(droid.action.change->path, (folder.home / ".factory/mcp.json").string());
  EXPECT_EQ(droid.note, "`droid` is not on PATH, so this goes through the config file instead");
}

TEST(RegistrationStatus, ThroughTheConfigFile) {
  Machine m;
  std::filesystem::create_directories(m.home / ".cursor");
  auto s = m.status("cursor");
  EXPECT_EQ(s.state, StatusState::kNotRegistered);
  // The file does not exist yet, but the status already names where it looked.
  EXPECT_EQ(s.source.text, (m.home / ".cursor/mcp.json").string());
  // Each later write truncates the file, so every step below sees just one configuration.
  std::ofstream(m.home / ".cursor/mcp.json") << R"({"mcpServers": {"zelvane": {"command": "/old/zelvane"}}})";
  s = m.status("cursor");
  EXPECT_EQ(s.state, StatusState::kElsewhere);
  EXPECT_EQ(s.other, "/old/zelvane");
  std::ofstream(m.home / ".cursor/mcp.json") << R"({"mcpServers": {"zelvane": {"command": "/opt/z/zelvane", "args": ["mcp"]}}})";
  EXPECT_EQ(m.status("cursor").state, StatusState::kRegistered);
  // Broken JSON must not look like a missing entry: the state is no answer, and the reason says
  // the file will be left alone.
  std::ofstream(m.home / ".cursor/mcp.json") << "{";
  s = m.status("cursor");
  EXPECT_EQ(s.state, StatusState::kNoAnswer);
  EXPECT_EQ(s.reason, "this file is not valid JSON, so Zelvane will not touch it: an unclosed object at byte 1");
  // Claude Code without its command keeps no user file Zelvane reads.
  s = m.status("claude-code");
  EXPECT_EQ(s.state, StatusState::kNoAnswer);
  EXPECT_EQ(s.reason,
            "Zelvane does not read this client's user configuration; install its command to have it answer for itself");
}

TEST(Registration, Decisions) {
  Machine m;
  EXPECT_EQ(m.reg("cursor").action.kind, ActionKind::kNotInstalled);

  // A failing status command leads to not registered, and from there to an add through the same
  // client command.
  m.command("claude", "exit 1");
  auto claude = m.reg("claude-code");
  ASSERT_EQ(claude.action.kind, ActionKind::kRun);
  // The `--` separates the options of `mcp add` from the command line being registered.
  EXPECT_EQ(claude.action.args, (std::vector<std::string>{"mcp", "add", "--scope", "user", "zelvane", "--",
                                                           "/opt/z/zelvane", "mcp"}));

  // Registered elsewhere with a named program: repoint, the remove without launch parts.
  m.command("claude", "echo 'zelvane: /old/zelvane mcp'");
  claude = m.reg("claude-code");
  ASSERT_EQ(claude.action.kind, ActionKind::kRepoint);
  // The remove names the same `user` scope as the add, so the entry is taken out of the
  // configuration it will return to.
  EXPECT_EQ(claude.action.remove_args, (std::vector<std::string>{"mcp", "remove", "zelvane", "--scope", "user"}));
  EXPECT_EQ(claude.action.other, "/old/zelvane");
  // ... not named: add again.
  m.command("claude", "echo 'zelvane: zelvane mcp'");
  EXPECT_EQ(m.reg("claude-code").action.kind, ActionKind::kRun);

  // OpenCode has no remove: its own file is corrected, the entry rewritten
  // where it stands, or added to the file that wins over the one named.
  m.command("opencode", "echo 'zelvane /old/zelvane'");
  const auto opencode_file = m.home / ".config/opencode/opencode.jsonc";
  auto opencode = m.reg("opencode");
  ASSERT_EQ(opencode.action.kind, ActionKind::kEdit);
  EXPECT_EQ(opencode.action.change->path, opencode_file.string());
  // The OpenCode file is not there yet, so the entry counts as added although the client's listing
  // already shows one elsewhere.
  EXPECT_EQ(opencode.action.change->outcome, EntryOutcome::kAdded);
  std::filesystem::create_directories(opencode_file.parent_path());
  std::ofstream(opencode_file) << R"({"mcp": {"zelvane": {"type": "local", "command": ["/old/zelvane", "mcp"]}}})";
  opencode = m.reg("opencode");
  ASSERT_EQ(opencode.action.kind, ActionKind::kEdit);
  // Now the file holds the old entry, so the same decision becomes an update.
  EXPECT_EQ(opencode.action.change->outcome, EntryOutcome::kUpdated);
  // `opencode` is on PATH and the file is edited all the same, without a note. The Codex case
  // below does carry one.
  EXPECT_EQ(opencode.note, std::nullopt);

  // Codex has no project flag: its project file, with the note.
  m.command("codex", "exit 0");
  auto codex = m.reg("codex", Scope::kProject);
  ASSERT_EQ(codex.action.kind, ActionKind::kEdit);
  EXPECT_EQ(codex.note, "`codex mcp add` has no project scope, so this goes through the config file instead");
  // A project path is given relative to the project, while the user files above are absolute paths
  // under the home.
  EXPECT_EQ(codex.action.change->path, ".codex/config.toml");
}

TEST(Registration, ClaudeWithoutItsCommandWritesTheProject) {
  Machine m;
  std::filesystem::create_directories(m.home / ".claude");
  m.env.cwd = m.home.path();
  auto claude = m.reg("claude-code");
  // User scope was asked for and project scope comes back. Code that acts on the outcome must use
  // its scope, not the one it passed in.
  EXPECT_EQ(claude.scope, Scope::kProject);
  ASSERT_EQ(claude.action.kind, ActionKind::kEdit);
  EXPECT_EQ(claude.action.change->path, ".mcp.json");
  EXPECT_EQ(claude.note,
            "`claude` is not on PATH, and Zelvane will not edit this client's user config because it also holds "
            "session credentials \xE2\x80\x94 registering for this project instead. Install the `claude` command and "
            "re-run for user scope.");
}

TEST(Registration, Refusals) {
  Machine m;
  QuietRunner runner;
  // ZELVANE_HOME is still set in the environment here. The home passed as an argument is what
  // counts, and without it the registration is refused. reg() cannot test this because it passes a
  // home itself.
  auto no_home = register_client(*find_client("cursor"), Scope::kUser, std::nullopt, kStatusLaunch, runner, m.env);
  EXPECT_EQ(no_home.action.kind, ActionKind::kRefused);
  EXPECT_EQ(no_home.action.message, "cannot find your home directory");

  std::filesystem::create_directories(m.home / ".codeium/windsurf");
  auto windsurf = m.reg("windsurf", Scope::kProject);
  EXPECT_EQ(windsurf.action.message, "Zelvane will not write this client's config");

  // A config path that is a directory: the file cannot be read.
  std::filesystem::create_directories(m.home / ".cursor/mcp.json");
  auto cursor = m.reg("cursor");
  ASSERT_EQ(cursor.action.kind, ActionKind::kRefused);
  // Only the start is compared, since the rest of the message is not fixed by this test. `rfind`
  // with position 0 tests for a prefix.
  EXPECT_EQ(cursor.action.message.rfind("cannot read ", 0), 0u) << cursor.action.message;

  // A registration already in place.
  std::filesystem::create_directories(m.home / ".kiro/settings");
  // `args` stands before `command` on purpose of the case: the order of the keys must not matter
  // for recognising the entry.
  std::ofstream(m.home / ".kiro/settings/mcp.json")
      << R"({"mcpServers": {"zelvane": {"args": ["mcp"], "command": "/opt/z/zelvane"}}})";
  auto kiro = m.reg("kiro");
  EXPECT_EQ(kiro.action.kind, ActionKind::kAlreadyRegistered);
  EXPECT_EQ(kiro.action.where.text, (m.home / ".kiro/settings/mcp.json").string());
}

// Runs for at most a second whatever the limit asked, and records the limit.
struct ShortRunner : CommandRunner {
  std::chrono::seconds asked{0};
  platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::seconds limit, const std::string& message,
                            const std::string& working_dir) override {
    // The limit is noted before the shorter run, so the test can check what was asked without
    // waiting that long.
    asked = limit;
    QuietRunner quiet;
    return quiet.run(program, args, std::chrono::seconds(1), message, working_dir);
  }
};

TEST(Registration, StatusThatNeverReturnsIsNoAnswerAndLeavesNothing) {
  Machine m;
  // The unusual duration makes the command line easy to recognise, so the search for survivors
  // below does not hit some other sleep.
  m.command("qwen", "sleep 977.31");
  ShortRunner runner;
  auto s = registration_status(*find_client("qwen-code"), Scope::kUser, m.home.path().string(), kStatusLaunch, runner, m.env);
  EXPECT_EQ(runner.asked, kStatusLimit);
  EXPECT_EQ(s.state, StatusState::kNoAnswer);
  // The run was cut off after one second but the text says 30 s: it is worded from the limit asked
  // for, not from measured time.
  EXPECT_EQ(s.reason, "`qwen mcp list` did not answer in 30 s");
  // No answer has other causes too, such as too much output, so this flag is what marks a timeout.
  EXPECT_TRUE(s.timed_out);
  // The script's shell may run the sleep as a child of its own. Ending the shell alone could leave
  // that child behind.
  EXPECT_FALSE(testing::process_survives("sleep 977.31"));
  // Counted as not registered: registration adds.
  auto outcome = register_client(*find_client("qwen-code"), Scope::kUser, m.home.path().string(), kStatusLaunch, runner, m.env);
  EXPECT_EQ(outcome.action.kind, ActionKind::kRun);
}

}  // namespace
}  // namespace zelvane::clients
