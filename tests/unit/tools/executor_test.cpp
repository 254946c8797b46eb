#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tool_fixture.h"
#include "tools/events.h"
#include "tools/usage.h"

namespace zelvane::tools {
namespace {

class ExecutorTest : public ToolTest {
 protected:
  ExecutorTest() : sink_(std::make_shared<RecordingSink>()) { session_->events = sink_; }
  std::shared_ptr<RecordingSink> sink_;
};

TEST_F(ExecutorTest, EveryCallSendsAnOperationEventFailedOnesIncluded) {
  set_session_client_name(*session_, "claude-code");
  ok("zelvane_put", R"({"key": "k", "value": "v"})");
  ASSERT_EQ(sink_->events.size(), 1u);
  const Event& put = sink_->events[0];
  EXPECT_EQ(put.kind, "operation");
  EXPECT_EQ(put.schema, 1u);
  EXPECT_EQ(put.operation, "put");
  EXPECT_EQ(put.key, "k");
  EXPECT_EQ(put.branch, "main");
  EXPECT_EQ(put.client, "Claude Code");
  EXPECT_EQ(put.client_id, "claude-code");
  EXPECT_EQ(put.namespace_, "default");
  EXPECT_TRUE(put.ok);
  EXPECT_FALSE(put.error);

  (void)call("no_such", "{}");
  const Event& unknown = sink_->events.back();
  EXPECT_EQ(unknown.operation, "no_such");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error->rfind("no tool named `no_such`; available tools: zelvane_put, ", 0), 0u);
}

TEST_F(ExecutorTest, ARefusedSecretNamesTheRuleButNotTheKey) {
  (void)call("zelvane_put", R"({"key": "AKIAIOSFODNN7EXAMPLE", "value": "v"})");
  const Event& e = sink_->events.back();
  EXPECT_FALSE(e.key);
  EXPECT_EQ(e.detail, "secret refused: aws-access-key");
  EXPECT_FALSE(e.ok);
}

TEST_F(ExecutorTest, BranchOfTheEventFollowsTheTool) {
  ok("zelvane_put", R"({"key": "k", "value": "v"})");
  ok("zelvane_fork", R"({"name": "f"})");
  EXPECT_EQ(sink_->events.back().branch, "f");
  ok("zelvane_merge", R"({"source": "f"})");
  EXPECT_EQ(sink_->events.back().branch, "f -> f");
  ok("zelvane_checkout", R"({"name": "main"})");
  ok("zelvane_merge", R"({"source": "f"})");
  EXPECT_EQ(sink_->events.back().branch, "f -> main");
  ok("zelvane_list", R"({"prefix": "k"})");
  EXPECT_EQ(sink_->events.back().key, "k");
}

TEST_F(ExecutorTest, ResultsBringLessonFlagAndReadyEvents) {
  ok("zelvane_put", R"({"key": "app:note:release-plan", "value": "x"})");
  ok("zelvane_put", R"({"key": "app:note:release_plans", "value": "x"})");
  const Event& flag = sink_->events.back();
  EXPECT_EQ(flag.operation, "flag");
  EXPECT_EQ(flag.detail, "same value as app:note:release-plan");
  EXPECT_EQ(flag.key, "app:note:release_plans");

  ok("zelvane_fork", R"({"name": "f"})");
  ok("zelvane_discard", R"({"name": "f", "lesson": "no"})");
  const Event& lesson = sink_->events.back();
  EXPECT_EQ(lesson.operation, "lesson");
  EXPECT_EQ(lesson.key, "default:lesson:00000001");
  EXPECT_EQ(lesson.branch, "main");
  EXPECT_EQ(sink_->events[sink_->events.size() - 2].operation, "discard");
}

TEST_F(ExecutorTest, ASessionWithoutAClientNameRecordsNoSeenMark) {
  ok("zelvane_put", R"({"key": "k", "value": "v"})");
  EXPECT_FALSE(seen_lookup(*session_->shared->sidecar, "default", "unknown client", "main"));
  set_session_client_name(*session_, "codex");
  ok("zelvane_fork", R"({"name": "f"})");
  // The mark is for the branch the session was on before the call.
  auto seen = seen_lookup(*session_->shared->sidecar, "default", "codex", "main");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->second, 1u);
  EXPECT_FALSE(seen_lookup(*session_->shared->sidecar, "default", "codex", "f"));
}

TEST_F(ExecutorTest, ObjectResultsGetCurrentBranchAndTheNotesOnce) {
  push_autopilot_note(*session_, ordered_json{{"note", 1}});
  push_autopilot_note(*session_, ordered_json{{"note", 2}});
  auto first = ok("zelvane_branches");
  EXPECT_EQ(first["autopilot"], ordered_json::parse(R"([{"note": 1}, {"note": 2}])"));
  EXPECT_EQ(first["current_branch"], "main");
  EXPECT_FALSE(ok("zelvane_branches").contains("autopilot"));
  // A failed call leaves the notes for the next result.
  push_autopilot_note(*session_, "later");
  (void)call("zelvane_get", "{}");
  EXPECT_EQ(ok("zelvane_branches")["autopilot"], ordered_json({"later"}));
}

TEST_F(ExecutorTest, FactsAreMarkedAgainstTheProjectRoot) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zelvane-executor-" + std::to_string(::getpid()));
  fs::create_directories(root / "src");
  std::ofstream(root / "src/a.rs") << "fn a() {}";
  session_->project_root = root;
  set_session_client_name(*session_, "codex");
  auto put = ok("zelvane_put", R"({"key": "p:fact:a", "value": "a is tiny", "sources": ["src/a.rs"]})");
  EXPECT_EQ(put["sources_recorded"], true);
  EXPECT_EQ(ok("zelvane_get", R"({"key": "p:fact:a"})")["fact"], "fresh");
  std::ofstream(root / "src/a.rs") << "fn a() { grown(); }";
  auto got = ok("zelvane_get", R"({"key": "p:fact:a"})");
  EXPECT_EQ(got["fact"], "stale");
  EXPECT_EQ(got["stale_sources"], ordered_json({"src/a.rs"}));
  EXPECT_FALSE(got.contains("recorded"));
  EXPECT_EQ(sink_->events.back().operation, "fact");
  EXPECT_EQ(sink_->events.back().detail, "stale");
  {
    std::lock_guard lock(session_->shared->sidecar->mu);
    const auto& c = session_->shared->sidecar->data.stats["default"]["codex"];
    EXPECT_EQ(c.facts_fresh, 1u);
    EXPECT_EQ(c.facts_stale, 1u);
  }
  fs::remove_all(root);
}

TEST(OperationEvents, ClientDisplayNamesAndTimes) {
  EXPECT_EQ(client_display_name("claude-code"), "Claude Code");
  EXPECT_EQ(client_display_name("grok-shell-7"), "Grok Build");
  EXPECT_EQ(client_display_name("cursor-vscode"), "cursor-vscode");
  EXPECT_EQ(client_display_name(""), "");
  Event e = operation_event("", std::nullopt);
  EXPECT_EQ(e.client, "");
  EXPECT_FALSE(e.client_id);
  EXPECT_FALSE(e.namespace_);
  EXPECT_EQ(event_time_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(event_time_text(1781587761013), "2026-06-16T05:29:21.013Z");
  EXPECT_EQ(event_time_text(1781587761500), "2026-06-16T05:29:21.5Z");
}

}  // namespace
}  // namespace zelvane::tools
