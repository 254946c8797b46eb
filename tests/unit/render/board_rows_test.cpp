// The task list, plan board and find rows: byte for byte through a pipe (the
// executor's lines), and on a terminal every stored text one cell, so that a
// line feed, a tab or a direction override in it cannot break or forge a row.
#include <gtest/gtest.h>

#include "render/board_rows.h"

namespace zelvane::render {
namespace {

using Lines = std::vector<std::string>;

// Differs from kPipe in escape_controls, which turns control and direction characters into visible
// text. The expected rows in this file are all shorter than the width of 100.
TermStyle terminal() {
  TermStyle s;
  s.width = 100;
  s.escape_controls = true;
  return s;
}

// The default style stands for a pipe: stored text passes through unchanged, line feeds included.
const TermStyle kPipe{};

// The id column is as wide as the longest id, here 2, plus a gap of two spaces. The status is
// filled to seven characters plus the same gap, so "open" is followed by five spaces, while the
// longer "claimed by b" and "unfinished" push their titles to the right.
TEST(TaskListRows, PaddingHolderAndEmptyList) {
  const Json tasks = Json::parse(R"([{"id":"3","status":"open","title":"a"},
    {"id":"12","status":"claimed","held_by":"b","title":"c"},{"id":"7","status":"unfinished","title":"d"}])");
  EXPECT_EQ(task_list_rows(tasks, kPipe), (Lines{"3   open     a", "12  claimed by b  c", "7   unfinished  d"}));
  EXPECT_EQ(task_list_rows(Json::array(), kPipe), Lines{"no tasks"});
  // A default Json is null, and it reads as an empty list rather than as an error.
  EXPECT_EQ(task_list_rows(Json(), kPipe), Lines{"no tasks"});
}

// The input lists done first and ready last, so the expected order can come only from the
// renderer. The stray 7 is counted as a ready task with empty id and title, which leaves two
// spaces of indent and two of gap. The number 1 among the blockers is left out. Ids are not padded
// here, unlike in the task list.
TEST(PlanBoardRows, GroupsInTheirOrderWithCounts) {
  const auto board = Json::parse(
      R"({"tasks":[{"id":"schema","title":"S","status":"done"},)"
      R"({"id":"pay","title":"P","status":"claimed","held_by":"agent-b"},)"
      R"({"id":"refunds","title":"R","status":"open","ready":false,"blocked_by":["pay",1]},)"
      R"({"id":"tax","title":"T","status":"open","ready":true},7]})");
  EXPECT_EQ(plan_board_rows(board, kPipe),
            (Lines{"ready (2)", "  tax  T", "    ", "claimed (1)", "  pay  P  (held by agent-b)", "blocked (1)",
                   "  refunds  R  (waiting for pay)", "done (1)", "  schema  S"}));
  EXPECT_EQ(plan_board_rows(Json::parse(R"({"tasks":[]})"), kPipe),
            Lines{"no tasks; write a plan with `zelvane plan write`"});
}

TEST(FindRows, KeysPaddedAndMissingMembersEmpty) {
  // The key column is two wide because of "ab". An absent key and a key that is a number both give
  // an empty cell, hence four spaces before the snippet.
  const auto hits = Json::parse(R"([{"key":"ab","snippet":"s"},{"snippet":"t"},{"key":1,"snippet":"u"}])");
  EXPECT_EQ(find_rows(hits, kPipe), (Lines{"ab  s", "    t", "    u"}));
}

// Each case: the rows of one forged text on a terminal, and through a pipe.
TEST(BoardRows, StoredTextIsOneCellOnATerminalAndAsStoredThroughAPipe) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    Lines (*rows)(const TermStyle&);
    Lines terminal;
    Lines pipe;
  };
  // The escapes inside the raw strings belong to JSON, so parsing turns \n into a real line feed
  // before a row is built. The expected terminal text doubles the backslash because there the
  // escape must appear as visible characters.
  const std::vector<Case> cases = {
      {"task title with a line feed",
       [](const TermStyle& s) {
         return task_list_rows(Json::parse(R"([{"id":"1","status":"open","title":"x\nFAKE done by admin"}])"), s);
       },
       {"1  open     x\\x0aFAKE done by admin"},
       {"1  open     x\nFAKE done by admin"}},
      {"task holder and id with a tab and an override",
       [](const TermStyle& s) {
         return task_list_rows(
             Json::parse(R"([{"id":"a\tb","status":"claimed","held_by":"m\u202eallory","title":"t"}])"), s);
       },
       {"a\\x09b  claimed by m\\u202eallory  t"},
       {"a\tb  claimed by m\u202eallory  t"}},
      {"plan title and blocker with line feeds",
       [](const TermStyle& s) {
         // The delimiter j is needed because the title ends in a parenthesis followed by a quote,
         // which would close an ordinary raw string early.
         return plan_board_rows(Json::parse(R"j({"tasks":[{"id":"p","title":"P\ndone (9)","status":"open",)j"
                                            R"j("ready":false,"blocked_by":["q\nr"]}]})j"),
                                s);
       },
       {"blocked (1)", "  p  P\\x0adone (9)  (waiting for q\\x0ar)"},
       {"blocked (1)", "  p  P\ndone (9)  (waiting for q\nr)"}},
      {"plan holder with an isolate",
       [](const TermStyle& s) {
         return plan_board_rows(
             Json::parse(R"({"tasks":[{"id":"p","title":"P","status":"claimed","held_by":"b\u2066c"}]})"), s);
       },
       {"claimed (1)", "  p  P  (held by b\\u2066c)"},
       {"claimed (1)", "  p  P  (held by b\u2066c)"}},
      {"find key and snippet",
       [](const TermStyle& s) {
         // Shows that escaping comes before measuring. On a terminal the first key becomes eight
         // characters, so "longer" is followed by four spaces. Through a pipe the same key counts
         // five and is padded to the six of "longer".
         return find_rows(Json::parse(R"([{"key":"k\n0.9","snippet":"s\tt\u200f"},{"key":"longer","snippet":"u"}])"),
                          s);
       },
       {"k\\x0a0.9  s\\x09t\\u200f", "longer    u"},
       {"k\n0.9   s\tt\u200f", "longer  u"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rows(terminal()), c.terminal);
    EXPECT_EQ(c.rows(kPipe), c.pipe);
  }
}

}  // namespace
}  // namespace zelvane::render
