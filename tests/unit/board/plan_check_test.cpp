// Plan files and the plan checks: each refusal text, the cycle chain, the
// dependencies outside a plan, and the trimming of acceptance commands.
#include "board/plan_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane::board {
namespace {

// Feeds small hand-built plans to the checks and compares the refusal text, with "ok" standing for
// success. check_plan_file looks at a plan by itself, for its size, ids and limits, while
// check_task_graph joins it to the tasks on the board to find cycles and missing dependencies.
// plan_outside_dependencies returns the ids a plan needs but does not define. The last tests start
// one step earlier, with TOML text that is parsed into such tasks.
PlanTask task(std::string id, std::vector<std::string> deps = {}, std::string title = "do it") {
  PlanTask t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.depends_on = std::move(deps);
  return t;
}

std::string refusal(const Status<PlanRefusal>& st) { return st.ok() ? "ok" : st.error(); }

TEST(PlanCheck, RefusalsInCheckOrder) {
  // The copies get distinct ids on the next line, as equal ids would break the rule against
  // duplicates too. The first 200 of them form the largest plan that passes.
  std::vector<PlanTask> many(201, task("x"));
  for (size_t i = 0; i < many.size(); ++i) many[i].id = "t" + std::to_string(i);
  std::vector<PlanTask> two_hundred(many.begin(), many.begin() + 200);
  std::vector<std::string> deps33;
  for (int i = 0; i < 33; ++i) deps33.push_back("d" + std::to_string(i));
  PlanTask long_accept = task("a"), max_accept = task("a"), wide_accept = task("a");
  long_accept.accept = std::string(1001, 'x');
  max_accept.accept = std::string(1000, 'x');
  std::string wide;
  // The text takes 1800 bytes, so it passes only because the limit of 1000 counts characters and
  // not bytes.
  for (int i = 0; i < 600; ++i) wide += "\xE2\x82\xAC";  // 600 three-byte characters
  wide_accept.accept = wide;
  auto timed = [](uint64_t s) {
    PlanTask t = task("a");
    t.timeout_seconds = s;
    return t;
  };
  // The case with the dependencies `a` and `other:build` breaks two rules at once. The other
  // project is reported although the self-dependency stands first in the list, which fixes the
  // order of those two checks.
  struct Case {
    std::vector<PlanTask> tasks;
    std::string want;
  } cases[] = {
      {{}, "the plan has no tasks; each one is a `[[task]]` with an `id` and a `title`"},
      {many, "a plan may hold at most 200 tasks; this one has 201"},
      {two_hundred, "ok"},
      {{task("build"), task("b"), task("build")}, "the plan names task `build` twice"},
      {{task("a", {}, "  ")}, "task `a` has no `title`"},
      {{task("a", deps33)}, "task `a` depends on 33 tasks; at most 32"},
      {{task("a", {"a", "other:build"})},
       "task `a` depends on `other:build`, which names another project; a plan's dependencies are tasks in its own "
       "project"},
      {{task("a", {"a"})}, "task `a` depends on itself"},
      {{long_accept}, "task `a` has an acceptance command over 1000 characters"},
      {{max_accept}, "ok"},
      {{wide_accept}, "ok"},
      {{timed(0)}, "task `a`: `timeout_seconds` must be 1 to 3600"},
      {{timed(3601)}, "task `a`: `timeout_seconds` must be 1 to 3600"},
      {{timed(1)}, "ok"},
      {{timed(3600)}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(check_plan_file(c.tasks)), c.want);
}

TEST(PlanCheck, CycleIsReportedFromTheSmallestId) {
  // c leads into the cycle but is not on it, so the chain leaves it out. It starts at a, the
  // smallest id on the cycle, and repeats it to close the loop.
  const std::vector<PlanTask> plan{task("c", {"a"}), task("a", {"b"}), task("b", {"a"})};
  EXPECT_EQ(refusal(check_task_graph(plan, {})),
            "the plan has a cycle, so none of it could ever be ready: a -> b -> a");
}

TEST(PlanCheck, MissingDependencyNamesTaskAndDependency) {
  const std::vector<PlanTask> plan{task("a"), task("b", {"a", "setup"})};
  EXPECT_EQ(refusal(check_task_graph(plan, {})),
            "task `b` depends on `setup`, which is not a task in this project or this plan");
  // A board entry with no dependencies of its own is enough to satisfy `setup`.
  EXPECT_EQ(refusal(check_task_graph(plan, {{"setup", {}}})), "ok");
}

TEST(PlanCheck, PlanTaskReplacesTheBoardTasksDependencies) {
  // On the board, x depends on y and y on x; the plan rewrites x without it.
  const TaskGraph board{{"x", {"y"}}, {"y", {"x"}}};
  // The plan's x takes the place of the board's x before cycles are looked for, which leaves only
  // y -> x.
  EXPECT_EQ(refusal(check_task_graph({task("x")}, board)), "ok");
  // z has no dependencies, yet it is refused: the check covers the joined graph, where the board's
  // own cycle remains.
  EXPECT_NE(refusal(check_task_graph({task("z")}, board)), "ok");
}

TEST(PlanCheck, OutsideDependenciesAreSortedAndUnique) {
  // a is defined by the plan and drops out, and `setup` is needed by both tasks but listed once.
  auto outside = plan_outside_dependencies({task("b", {"setup", "a"}), task("a", {"setup", "infra"})});
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(outside.value(), (std::vector<std::string>{"infra", "setup"}));
  // A cycle inside the plan gives an error here instead of a list, with the same text as the graph
  // check.
  auto cyclic = plan_outside_dependencies({task("a", {"b"}), task("b", {"a"})});
  ASSERT_FALSE(cyclic.ok());
  EXPECT_EQ(cyclic.error(), "the plan has a cycle, so none of it could ever be ready: a -> b -> a");
}

TEST(PlanFileText, TrimsAcceptAndDropsBlankOnes) {
  auto plan = parse_plan_file(
      "description = \"d\"\n[[task]]\nid = \"a\"\ntitle = \"A\"\naccept = \"   \"\n"
      "[[task]]\nid = \"b\"\ntitle = \"B\"\naccept = \"  make check \"\ntimeout_seconds = 5\n");
  ASSERT_TRUE(plan.ok()) << plan.error();
  // A command of blanks only becomes absent and not an empty string, so asking whether a command
  // is set is enough.
  EXPECT_FALSE(plan->task[0].accept);
  EXPECT_EQ(plan->task[1].accept, "make check");
  EXPECT_EQ(plan->task[1].timeout_seconds, 5u);
}

TEST(PlanFileText, Refusals) {
  // This is valid TOML, so it gets the text for an empty plan and not the parse refusal.
  auto only_description = parse_plan_file("description = \"nothing\"\n");
  ASSERT_FALSE(only_description.ok());
  EXPECT_EQ(only_description.error(), "the plan has no tasks; each one is a `[[task]]` with an `id` and a `title`");
  auto unknown = parse_plan_file("[[task]]\nid = \"a\"\ntitle = \"A\"\nowner = \"me\"\n");
  ASSERT_FALSE(unknown.ok());
  // rfind from position 0 is a starts-with test. Only the prefix and the field name are compared,
  // which leaves the parser free in the rest of its wording.
  EXPECT_EQ(unknown.error().rfind("the plan does not parse: ", 0), 0u);
  EXPECT_NE(unknown.error().find("unknown field `owner`"), std::string::npos);
}

}  // namespace
}  // namespace zelvane::board
