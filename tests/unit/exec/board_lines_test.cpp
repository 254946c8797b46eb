// The lines of task results and of the plan board, from the task tool's JSON.
#include "exec/board_lines.h"

#include <gtest/gtest.h>

namespace zelvane::exec {
namespace {

using Lines = std::vector<std::string>;

TEST(TaskResultLines, OneCasePerAction) {
  struct Case {
    const char* result;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {R"({"action":"add","key":"p:task:1","task":{"title":"Write it"}})", {"added p:task:1: Write it"}},
      {R"({"action":"claim","key":"k","claimed":true})", {"claimed k for 0s"}},
      {R"({"action":"claim","key":"k","claimed":false,"status":"done","held_by":"b"})", {"k is already done"}},
      {R"({"action":"claim","key":"k","claimed":false,"seconds_left":9})", {"k is held by someone (9s left); pick another task"}},
      {R"({"action":"renew","key":"k","renewed":false})", {"k is not yours any more; claim it again"}},
      {R"({"action":"release","key":"k"})", {"released k; it is open again"}},
      {R"({"action":"release","key":"k","changed":false,"held_by":"b"})", {"k is held by b; only the holder can change it"}},
      {R"({"action":"done","key":"k","changed":false,"accepted":false})", {"k is held by someone; only the holder can change it"}},
      {R"({"action":"done","key":"k","accepted":false,"timed_out":true,"exit_code":3})",
       {"k is not done: its acceptance command ran out of time; it is open again"}},
      {R"({"action":"done","key":"k","accepted":false,"exit_code":-1,"lesson":{"key":"p:lesson:1"}})",
       {"k is not done: its acceptance command exited -1; it is open again", "  lesson kept as p:lesson:1"}},
      {R"({"action":"done","key":"k","accepted":false,"exit_code":2.5})",
       {"k is not done: its acceptance command did not finish; it is open again"}},
      {R"({"action":"done","key":"k","now_ready":["b","c"]})", {"k is done", "  now ready: b, c"}},
      {R"({"action":"plan","written":[1],"ready":[]})", {"wrote 1 task to the board", "  ready now: none"}},
      {R"({"action":"plan"})", {"wrote 0 tasks to the board", "  ready now: none"}},
      {R"({"action":"list","tasks":[]})", {"no tasks"}},
      {R"({"action":"list","tasks":[{"id":"3","status":"open","title":"a"},)"
       R"({"id":"12","status":"claimed","held_by":"b","title":"c"},{"id":"7","status":"unfinished","title":"d"}]})",
       {"3   open     a", "12  claimed by b  c", "7   unfinished  d"}},
      {R"({"action":"unknown"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(task_result_lines(ordered_json::parse(c.result)), c.lines);
  }
}

}  // namespace
}  // namespace zelvane::exec
