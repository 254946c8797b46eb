// The operations that run through one tool call (a put with sources, a
// discard with a lesson, find, task and plan) and the ones that read what the
// tools wrote (facts, lessons, flags): their lines and JSON in process.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/parse.h"
#include "exec/execute.h"
#include "records/plan_task.h"
#include "test_env.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::exec {
namespace {

using Lines = std::vector<std::string>;

class ToolOperations : public ::testing::Test {
 protected:
  ToolOperations() {
    context.ns = "shop";
    context.project_root = dir.path();
    context.shared = tools::new_shared_tool_state();
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "src" / "a.txt") << "alpha\n";
  }

  Output run(std::vector<std::string> words, std::string_view branch = "main") {
    auto parsed = cli::parse_script_line(words);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message);
    if (!parsed.ok()) return {};
    auto result = execute_operation(store, branch, parsed.value().command, context);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
    return result.ok() ? std::move(result).value() : Output{};
  }

  testing::ScratchDir dir;
  std::shared_ptr<BranchStore> store = store_new("main");
  ExecContext context;
};

TEST_F(ToolOperations, PutWithSourcesIsAFactThatFactsListsFresh) {
  const Output put = run({"put", "shop:fact:a", "alpha is the first", "--source", "src/a.txt"});
  const std::string commit = put.json["commit"].get<std::string>();
  ASSERT_EQ(commit.size(), 64u);
  EXPECT_EQ(put.lines, Lines{"put shop:fact:a on main @ " + commit.substr(0, 12) + " (a fact with 1 source)"});
  EXPECT_EQ(put.json["op"], "put");
  EXPECT_EQ(put.json["sources"], ordered_json::parse(R"(["src/a.txt"])"));

  const Output facts = run({"facts"});
  EXPECT_TRUE(facts.lines.empty());
  ASSERT_EQ(facts.json["facts"].size(), 1u);
  const auto& row = facts.json["facts"][0];
  EXPECT_EQ(row["key"], "shop:fact:a");
  EXPECT_EQ(row["value"], "alpha is the first");
  EXPECT_EQ(row["by"], "zelvane-cli");  // the tool sees the command line as its client
  EXPECT_EQ(row["fact"], "fresh");

  std::ofstream(dir / "src" / "a.txt") << "changed\n";
  const Output stale = run({"facts"});
  EXPECT_EQ(stale.json["facts"][0]["fact"], "stale");
}

TEST_F(ToolOperations, DiscardWithALessonKeepsItAndLessonsListsIt) {
  const Output none = run({"lessons"});
  EXPECT_EQ(none.lines, Lines{"no lessons in `shop`; leave one with `zelvane discard <branch> --lesson <text>`"});
  EXPECT_EQ(none.json["lessons"], ordered_json::array());

  run({"fork", "try"});
  const Output discarded = run({"discard", "try", "--lesson", "the cache made it slower"});
  ASSERT_EQ(discarded.lines.size(), 2u);
  EXPECT_EQ(discarded.lines[0], "discarded try");
  const std::string key = discarded.json["lesson"]["key"].get<std::string>();
  EXPECT_EQ(discarded.lines[1], "  lesson kept on main as " + key);

  const Output lessons = run({"lessons"});
  EXPECT_EQ(lessons.lines, Lines{key + "  the cache made it slower  (from try, by zelvane-cli)"});
  const Output graph = run({"log", "--graph"});
  EXPECT_TRUE(graph.lines.empty());
  EXPECT_EQ(graph.json["graph"]["discarded"][0]["lesson"], "the cache made it slower");
}

TEST_F(ToolOperations, FindAlignsItsKeys) {
  run({"put", "shop:note:a", "the quick brown fox"});
  run({"put", "shop:note:long-one", "a fox again"});
  const Output found = run({"find", "fox"});
  ASSERT_EQ(found.lines.size(), 2u);
  for (const auto& line : found.lines) {
    EXPECT_EQ(line.find("  ", 0) == std::string::npos, false);
    EXPECT_TRUE(line.starts_with("shop:note:a   ") || line.starts_with("shop:note:long-one  ")) << line;
  }
  EXPECT_EQ(found.json["op"], "find");
  EXPECT_EQ(found.json["result"]["hits"].size(), 2u);
}

TEST_F(ToolOperations, TaskActionsAndThePlanBoard) {
  EXPECT_EQ(run({"plan", "show"}).lines, Lines{"no tasks; write a plan with `zelvane plan write`"});
  EXPECT_EQ(run({"task", "add", "Write the schema", "--id", "schema"}).lines,
            Lines{"added shop:task:schema: Write the schema"});
  EXPECT_EQ(run({"task", "add", "Pay", "--id", "pay", "--depends-on", "schema"}).lines,
            Lines{"added shop:task:pay: Pay"});
  const Output claimed = run({"task", "claim", "schema"});
  ASSERT_EQ(claimed.lines.size(), 1u);
  EXPECT_TRUE(claimed.lines[0].starts_with("claimed shop:task:schema for ")) << claimed.lines[0];
  EXPECT_EQ(run({"plan", "show"}).lines,
            (Lines{"claimed (1)", "  schema  Write the schema  (held by zelvane-cli)", "blocked (1)",
                   "  pay  Pay  (waiting for schema)"}));
  EXPECT_EQ(run({"task", "done", "schema"}).lines, (Lines{"shop:task:schema is done", "  now ready: pay"}));
  const Output listed = run({"task", "list", "--status", "all"});
  EXPECT_EQ(listed.json["op"], "task");
  EXPECT_EQ(listed.lines.size(), 2u);
}

TEST_F(ToolOperations, PlanWriteTakesTheTasksThatCameWithTheCommand) {
  PlanTask task;
  task.id = "one";
  task.title = "The first";
  command::Plan plan;
  plan.action = plan_action::Write{std::nullopt, std::vector<PlanTask>{task}, std::string("zelvane-plan.toml")};
  auto written = execute_operation(store, "main", plan, context);
  ASSERT_TRUE(written.ok()) << written.error().text();
  EXPECT_EQ(written.value().lines, (Lines{"wrote 1 task to the board", "  ready now: one"}));
  EXPECT_EQ(written.value().json["op"], "plan");
}

TEST_F(ToolOperations, FlagsPointAtDuplicates) {
  EXPECT_EQ(run({"flags"}).lines, Lines{"nothing to look at in `shop`"});
  run({"put", "shop:decision:db-choice", "postgres"});
  run({"put", "shop:decision:db_choice", "postgres"});
  const Output flags = run({"flags"});
  EXPECT_EQ(flags.lines, Lines{"the same value is under shop:decision:db-choice and shop:decision:db_choice"});
  EXPECT_EQ(flags.json["namespace"], "shop");
  EXPECT_EQ(flags.json["flags"][0]["kind"], "duplicate");
}

TEST_F(ToolOperations, ToolErrorsKeepTheStoreErrorWhole) {
  auto outcome = run_tool(context, store, "gone", "zelvane_search", ordered_json::parse(R"({"text":"x","k":1})"));
  ASSERT_FALSE(outcome.ok());
  ASSERT_NE(outcome.error().store_error(), nullptr);
  EXPECT_EQ(outcome.error().text(), "no such branch: gone");
  EXPECT_EQ(run_tool(context, store, "main", "zelvane_get", ordered_json::array()).error().text(),
            "internal: tool arguments must be an object");
  // A "branch" already among the arguments keeps its place and takes the operation's branch.
  auto found = run_tool(context, store, "main", "zelvane_get", ordered_json::parse(R"({"branch":"gone","key":"k"})"));
  EXPECT_TRUE(found.ok()) << found.error().text();
}

}  // namespace
}  // namespace zelvane::exec
