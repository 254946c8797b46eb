#include "autopilot/status.h"

#include <gtest/gtest.h>

namespace zelvane::autopilot {
namespace {

AutopilotStatus loaded(bool enabled, bool follow, bool before_risky) {
  AutopilotStatus s;
  s.root = "/w/app";
  s.ns = "app";
  s.policy_allows = true;
  LoadedAutopilotFile file;
  file.path = "/w/app/zelvane-autopilot.toml";
  file.shape.enabled = enabled;
  file.shape.follow.git_branch = follow;
  file.shape.fork.before_risky = before_risky;
  file.shape.fork.timeout_seconds = 300;
  file.shape.fork.max_files = 5;
  s.file = std::optional<LoadedAutopilotFile>(file);
  s.hooks = {{"Claude Code", "claude-code", ".claude/settings.local.json", clients::HookInstallState::kNotInstalled}};
  s.unverified = {"Cursor", "Codex"};
  return s;
}

TEST(AutopilotState, TheFirstRuleThatAppliesGivesTheLine) {
  AutopilotStatus off_by_policy = loaded(true, true, true);
  off_by_policy.policy_allows = false;
  AutopilotStatus absent = loaded(true, true, true);
  absent.file = std::optional<LoadedAutopilotFile>();
  AutopilotStatus unusable = loaded(true, true, true);
  unusable.file = Err(std::string("bad file"));
  AutopilotStatus partial = loaded(true, true, true);
  partial.hooks[0].state = clients::HookInstallState::kPartial;
  struct Case {
    AutopilotStatus status;
    std::string line;
    bool follows;
    bool forks;
  };
  const Case cases[] = {
      {off_by_policy, "switched off by the machine policy", false, false},
      {absent, "off (no zelvane-autopilot.toml here; `zelvane init --project --autopilot` switches it on)", false,
       false},
      {unusable, "off: bad file", false, false},
      {loaded(false, true, true), "off (zelvane-autopilot.toml: enabled = false)", false, false},
      {loaded(true, false, false), "on, with both halves switched off in the file", false, false},
      {loaded(true, false, true), "on: forks before risky steps: no client's hooks installed", false, false},
      {partial, "on: memory follows the git branch; forks before risky steps through Claude Code", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(autopilot_state_line(c.status), c.line);
    const ordered_json report = autopilot_status(c.status);
    EXPECT_EQ(report["state"], c.line);
    EXPECT_EQ(report["follows_git"], c.follows) << c.line;
    EXPECT_EQ(report["forks_before_risky"], c.forks) << c.line;
  }
}

TEST(AutopilotStatusReport, KeepsItsKeyOrder) {
  const ordered_json report = autopilot_status(loaded(true, false, true));
  std::vector<std::string> keys;
  for (auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "root", "namespace", "state", "follows_git", "forks_before_risky",
                                            "policy_allows", "file", "clients", "unverified_clients", "daemon"}));
  EXPECT_EQ(report["file"].dump(),
            R"({"present":true,"path":"/w/app/zelvane-autopilot.toml","enabled":true,"follow_git":false,)"
            R"("fork_before_risky":true,"check":null,"timeout_seconds":300,"max_files":5,"extra_rules":[],)"
            R"("ignore_rules":[]})");
  EXPECT_EQ(report["clients"].dump(),
            R"([{"id":"claude-code","display":"Claude Code","file":".claude/settings.local.json",)"
            R"("hooks":"not installed"}])");
  EXPECT_EQ(report["daemon"], nullptr);
}

TEST(AutopilotStatusLines, WithoutADaemonEndAtTheDaemonLine) {
  AutopilotStatus s = loaded(true, false, true);
  const std::vector<std::string> want = {
      "autopilot for /w/app (project `app`)",
      "  state         on: forks before risky steps: no client's hooks installed",
      "  file          zelvane-autopilot.toml: enabled = true, follow.git_branch = false, fork.before_risky = true",
      "  check         none: a command is judged by its own outcome, an edit sweep is kept as a fork",
      "  max files     5 distinct files in one sweep before memory is forked",
      "  policy        allows autopilot",
      "  Claude Code   hooks not installed (.claude/settings.local.json)",
      "  other clients automatic forks are off for Cursor, Codex: their hook systems are unverified",
      "  daemon        not running; open forks, orphans and the journal are shown while one is",
  };
  EXPECT_EQ(autopilot_status_lines(s, false), want);
  std::string section;
  autopilot_report_section(section, s);
  EXPECT_EQ(section,
            "Autopilot\n  state         on: forks before risky steps: no client's hooks installed\n"
            "  daemon        not running; forks and orphans are listed while one is\n");
}

TEST(AutopilotStatusLines, ReadTheViewKeyByKey) {
  AutopilotStatus s = loaded(true, false, true);
  s.daemon = ordered_json::parse(R"({"open":[{"fork":"autopilot/main/1","parent":"main","action":"make","rule":"r",
    "client":null}, 5],"kept_forks":["autopilot/main/1", 3],"orphans":[{"branch":"feature","merge_then_discard":["m", 1]}],
    "journal":[{"time":"not a time","kind":"conflicting","detail":"d"}]})");
  const auto lines = autopilot_status_lines(s, true);
  const std::vector<std::string> tail(lines.end() - 10, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "  daemon        connected",
                      "  open fork     autopilot/main/1 from main before `make` (rule: r)",
                      "  open fork     ? from ? before `?` (rule: ?)",
                      "  kept forks    autopilot/main/1: merge with `zelvane merge <fork>` or discard with "
                      "`zelvane discard <fork> --lesson`",
                      "  orphan        \x1b[38;2;232;163;61mfeature\x1b[0m ()",
                      "                  m",
                      "                  ",
                      "                or ",
                      "  journal       newest last",
                      "    \x1b[38;2;28;114;147mnot a time\x1b[0m  conflicting d",
                  }));
  std::string section;
  autopilot_report_section(section, s);
  EXPECT_EQ(section.substr(section.find("  open fork")),
            "  open fork     autopilot/main/1 before `make` (rule: r)\n"
            "  open fork     ? before `?` (rule: ?)\n"
            "  kept forks    autopilot/main/1: `zelvane merge <fork>` or `zelvane discard <fork> --lesson \"...\"`\n"
            "  orphan        feature ()\n"
            "                  m\n"
            "                  \n"
            "                or \n");
  s.daemon = ordered_json::array();
  const auto empty = autopilot_status_lines(s, false);
  EXPECT_EQ(std::vector<std::string>(empty.end() - 4, empty.end()),
            (std::vector<std::string>{"  daemon        connected", "  open forks    none",
                                      "  orphans       none: every branch memory followed still exists in git",
                                      "  journal       nothing yet"}));
}

}  // namespace
}  // namespace zelvane::autopilot
