#include "autopilot/hook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_env.h"

namespace zelvane::autopilot {
namespace {

TEST(ReadHookEvent, ReadsKeysOfTheirOwnTypeOnly) {
  for (const char* bad : {"not json", "[]", R"({"hook_event_name":5})", "{}", R"({"hook_event_name":"x"} x)"})
    EXPECT_FALSE(read_hook_event(bad)) << bad;
  auto e = read_hook_event(R"({"hook_event_name":"PreToolUse","cwd":"/w","tool_name":"Bash","tool_use_id":"t",
    "tool_input":{"command":"ls","file_path":7},"tool_response":{"stdout":"a","stderr":"b","exit_code":2},
    "error":"e","extra":[1]})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->hook_event_name, "PreToolUse");
  EXPECT_EQ(e->cwd, "/w");
  EXPECT_EQ(e->command, "ls");
  EXPECT_FALSE(e->file_path);
  EXPECT_EQ(e->exit_code, 2);
  EXPECT_EQ(e->error, "e");
  auto as_text = read_hook_event(R"({"hook_event_name":"PreToolUse","tool_input":"ls -la"})");
  ASSERT_TRUE(as_text);
  EXPECT_FALSE(as_text->command);
  for (const char* code : {"2.0", "1e1", "9223372036854775808", "\"2\""}) {
    auto odd = read_hook_event(std::string(R"({"hook_event_name":"Stop","tool_response":{"exit_code":)") + code +
                               "}}");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->exit_code) << code;
  }
}

TEST(OutcomeFromToolResult, JudgesTheAgentsOwnCommand) {
  struct Case {
    std::string event;
    std::string outcome;
    std::optional<int64_t> exit_code;
    std::optional<std::string> last_line;
  };
  const Case cases[] = {
      {R"("error":"Exit code 2\nrunning\nFAILED tests/test_x\n")", "failed", 2, "FAILED tests/test_x"},
      {R"("error":"exit code 2\nFAILED")", "failed", std::nullopt, "FAILED"},
      {R"("error":"Exit code 2x")", "failed", std::nullopt, "Exit code 2x"},
      {R"("tool_response":{"stdout":"ok\nexit:0\n"})", "passed", 0, std::nullopt},
      {R"("tool_response":{"stdout":"ok\n\n","stderr":"  exit: 3 "})", "failed", 3, "ok"},
      {R"("tool_response":{"stdout":"exit:-4"})", "failed", -4, std::nullopt},
      {R"("tool_response":{"stdout":"out","exit_code":1})", "failed", 1, "out"},
      {R"("tool_response":{"stdout":"out","exit_code":0})", "passed", 0, std::nullopt},
      {R"("tool_response":{"stdout":"exit:x","exit_code":2.0})", "passed", 0, std::nullopt},
      {R"("cwd":"/w")", "passed", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto event = read_hook_event(R"({"hook_event_name":"PostToolUse",)" + c.event + "}");
    ASSERT_TRUE(event) << c.event;
    const board::CheckOutcome outcome = outcome_from_tool_result(*event);
    EXPECT_EQ(outcome.outcome, c.outcome) << c.event;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.event;
    EXPECT_EQ(outcome.last_line, c.last_line) << c.event;
    EXPECT_FALSE(outcome.check);
    EXPECT_FALSE(outcome.timeout_seconds);
    EXPECT_FALSE(outcome.timed_out);
  }
}

TEST(ExitCodes, AreDecimalNumbersWithinSixtyFourBits) {
  EXPECT_EQ(exit_code_from_error("Exit code +7"), 7);
  EXPECT_EQ(exit_code_from_error(" Exit code  -9223372036854775808 \r\nrest"), INT64_MIN);
  EXPECT_FALSE(exit_code_from_error("Exit code 9223372036854775808"));
  EXPECT_FALSE(exit_code_from_error("Exit code "));
  EXPECT_FALSE(exit_code_from_error("Exit code +-1"));
  EXPECT_FALSE(exit_code_from_error("Exit code 1.0"));
  EXPECT_EQ(exit_code_from_output("a\nexit: 12\n\n"), 12);
  EXPECT_FALSE(exit_code_from_output("exit: 1\nmore"));
  EXPECT_FALSE(exit_code_from_output("Exit: 1"));
}

TEST(RelativeFilePath, StripsTheRootOnlyAtASeparator) {
  struct Case {
    std::string root;
    std::string file;
    std::string want;
  };
  const Case cases[] = {
      {"/w/app", "/w/app/src/x.py", "src/x.py"},
      {"/w/app", "/w/app//src/x.py", "src/x.py"},
      {"/w/app", "/w/app2/x.py", "/w/app2/x.py"},
      {"/w/app", "/w/app", "/w/app"},
      {"/w/app", "/w/app/", "/w/app/"},
      {"/w/app", "/elsewhere/x.py", "/elsewhere/x.py"},
      {"/w/app", "rel/x.py", "rel/x.py"},
  };
  for (const Case& c : cases) EXPECT_EQ(relative_file_path(c.root, c.file), c.want) << c.file;
}

TEST(OpenForksInReply, NeedsANonEmptyList) {
  EXPECT_FALSE(open_forks_in_reply(std::nullopt));
  EXPECT_FALSE(open_forks_in_reply(ordered_json::parse(R"({"open":[]})")));
  EXPECT_FALSE(open_forks_in_reply(ordered_json::parse(R"({"open":{"a":1}})")));
  EXPECT_FALSE(open_forks_in_reply(ordered_json::parse(R"([{"open":[1]}])")));
  EXPECT_TRUE(open_forks_in_reply(ordered_json::parse(R"({"open":[{}]})")));
}

// The runs that end before any request: each check in its order.
class HookRun : public ::testing::Test {
 protected:
  HookRun() {
    std::filesystem::create_directories(repo / ".git");
    std::filesystem::create_directories(repo / "src");
    env.vars["ZELVANE_DATA_DIR"] = (scratch.path() / "data").native();
    env.vars["HOME"] = scratch.path().native();
  }
  void autopilot_file(const std::string& text) { std::ofstream(repo / "zelvane-autopilot.toml") << text; }
  std::string run(const std::string& event) { return autopilot_hook("claude-code", event, env); }
  std::string pre_bash(const std::string& command, const std::filesystem::path& cwd) {
    return run(R"({"hook_event_name":"PreToolUse","tool_name":"Bash","cwd":")" + cwd.native() +
               R"(","tool_input":{"command":")" + command + R"("}})");
  }

  testing::ScratchDir scratch;
  std::filesystem::path repo = scratch.path() / "app";
  testing::TestEnv env;
};

TEST_F(HookRun, EndsWithTheFirstCheckThatFails) {
  EXPECT_EQ(run("not json"), "the event could not be read");
  EXPECT_EQ(run(R"({"hook_event_name":"SessionStart"})"), "not an event autopilot acts on");
  env.cwd_fails = true;
  EXPECT_EQ(run(R"({"hook_event_name":"Stop"})"), "no working directory");
  env.vars["CLAUDE_PROJECT_DIR"] = scratch.path().native();
  EXPECT_EQ(run(R"({"hook_event_name":"Stop"})"), "not in a repository");
  EXPECT_EQ(pre_bash("ls", repo / "src"), "autopilot is not switched on here");
  autopilot_file("enabled = true\nunknown = 1\n");
  EXPECT_EQ(pre_bash("ls", repo / "src"), "autopilot is not switched on here");
  autopilot_file("enabled = false\n[fork]\nbefore_risky = true\n");
  EXPECT_EQ(pre_bash("ls", repo / "src"), "automatic forks are off here");
  autopilot_file("enabled = true\n[fork]\nbefore_risky = false\n");
  EXPECT_EQ(pre_bash("ls", repo / "src"), "automatic forks are off here");
  autopilot_file("enabled = true\n[fork]\nbefore_risky = true\n");
  env.vars["ZELVANE_NAMESPACE"] = "has space";
  EXPECT_EQ(pre_bash("ls", repo / "src"), "no usable namespace");
  env.vars.erase("ZELVANE_NAMESPACE");
  // No daemon holds the data directory, and none is started.
  for (const char* event : {R"({"hook_event_name":"Stop"})", R"({"hook_event_name":"PostToolUse","tool_name":"Read"})"})
    EXPECT_EQ(run(std::string(event).insert(1, "\"cwd\":\"" + repo.native() + "\",")), "no daemon is running");
  EXPECT_EQ(pre_bash("git push --force origin main", repo), "no daemon is running");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "data" / "zelvane.endpoint"));
}

}  // namespace
}  // namespace zelvane::autopilot
