// Acceptance and check commands through the real /bin/sh: the record of a
// run, the time limit, the output tail, and the check's outcome.
#include "board/acceptance.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "records/acceptance.h"
#include "test_env.h"
#include "survivors.h"

namespace zelvane::board {
namespace {

using namespace std::chrono_literals;

TEST(AcceptanceRun, ExitCodeAndOutputOfBothStreams) {
  testing::ScratchDir dir;
  auto a = run_shell_command(dir.path(), "head -c 3000 /dev/zero | tr '\\0' o; head -c 3000 /dev/zero | tr '\\0' e >&2; exit 3", 20s);
  EXPECT_EQ(a.exit_code, 3);
  EXPECT_FALSE(a.timed_out);
  EXPECT_EQ(a.output, std::string(1096, 'o') + std::string(3000, 'e'));
  EXPECT_EQ(acceptance_to_json(a).dump().substr(0, 70).find("\"command\":"), 1u);
}

TEST(AcceptanceRun, LongOutputKeepsTheLast4096Bytes) {
  testing::ScratchDir dir;
  auto a = run_shell_command(dir.path(), "head -c 10000 /dev/zero | tr '\\0' x; printf END", 20s);
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(a.output.size(), 4096u);
  EXPECT_EQ(a.output.substr(4093), "END");
}

TEST(AcceptanceRun, CutCharacterDecodesAsReplacement) {
  testing::ScratchDir dir;
  // 4095 bytes of 'x' after one three-byte character: the cut keeps its last byte.
  auto a = run_shell_command(dir.path(), "printf '\\342\\202\\254'; head -c 4095 /dev/zero | tr '\\0' x", 20s);
  EXPECT_EQ(a.output, "\xEF\xBF\xBD" + std::string(4095, 'x'));
}

TEST(AcceptanceRun, TimeLimitStopsTheRun) {
  testing::ScratchDir dir;
  auto a = run_shell_command(dir.path(), "echo partial; sleep 30", 1s);
  EXPECT_FALSE(a.exit_code);
  EXPECT_TRUE(a.timed_out);
  EXPECT_EQ(a.output, "partial\n\n(stopped after 1 seconds)");
  EXPECT_LE(a.seconds, 3u);
}

TEST(AcceptanceRun, CommandThatCannotStart) {
  auto a = run_shell_command("/nonexistent/project", "true", 5s);
  EXPECT_FALSE(a.exit_code);
  EXPECT_FALSE(a.timed_out);
  EXPECT_EQ(a.seconds, 0u);
  EXPECT_EQ(a.output, "the command could not be started: No such file or directory");
}

TEST(AcceptanceRun, BackgroundServerDoesNotHoldTheDone) {
  // `srv &`: the shell exits at once while its child keeps the pipes open.
  testing::ScratchDir dir;
  const auto start = std::chrono::steady_clock::now();
  auto a = run_shell_command(dir.path(), "sleep 977.25 & echo started", 600s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_FALSE(a.timed_out);
  EXPECT_EQ(a.output, "started\n");
  EXPECT_FALSE(testing::process_survives("sleep 977.25"));
}

TEST(AcceptanceLimit, FromTheRecord) {
  struct Case {
    const char* record;
    uint64_t want;
  } cases[] = {{R"({})", 600},
               {R"({"timeout_seconds":0})", 1},
               {R"({"timeout_seconds":7200})", 3600},
               {R"({"timeout_seconds":"30"})", 600},
               {R"({"timeout_seconds":-5})", 600},
               {R"({"timeout_seconds":30.0})", 600},
               {R"({"timeout_seconds":1e2})", 600},
               {R"({"timeout_seconds":45})", 45}};
  for (const auto& c : cases) EXPECT_EQ(acceptance_limit(ordered_json::parse(c.record)), c.want) << c.record;
}

TEST(LastLine, SkipsBlankLinesAndCarriageReturns) {
  EXPECT_EQ(last_nonblank_line("a\ndone\n\n\n  "), "done");
  EXPECT_EQ(last_nonblank_line("FAILED: 2 tests\r\n\n"), "FAILED: 2 tests");
  EXPECT_EQ(last_nonblank_line("one"), "one");
  EXPECT_EQ(last_nonblank_line(" \n\t\n"), std::nullopt);
  EXPECT_EQ(last_nonblank_line(""), std::nullopt);
}

TEST(Check, OutcomeOfARun) {
  testing::ScratchDir dir;
  toml::Fork fork;
  EXPECT_FALSE(run_check(dir.path(), fork));
  fork.check = "echo first; echo 'last words'; printf '\\n\\n  \\n'; exit 3";
  fork.timeout_seconds = 0;
  auto failed = run_check(dir.path(), fork);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (CheckOutcome{3, 1, *fork.check, "last words", "failed", false}));
  fork.check = "true";
  fork.timeout_seconds.reset();
  auto passed = run_check(dir.path(), fork);
  EXPECT_EQ(*passed, (CheckOutcome{0, 300, "true", std::nullopt, "passed", false}));
}

}  // namespace
}  // namespace zelvane::board
