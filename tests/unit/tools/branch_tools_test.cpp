#include <gtest/gtest.h>

#include "tool_fixture.h"
#include "tools/lessons.h"

namespace zelvane::tools {
namespace {

using Kind = ToolErrorKind;

TEST_F(ToolTest, ForkMovesTheSessionAndReportsWhereItCameFrom) {
  ok("zelvane_put", R"({"key": "k", "value": "v"})");
  auto fork = ok("zelvane_fork", R"({"name": "try"})");
  EXPECT_EQ(fork["name"], "try");
  EXPECT_EQ(fork["from"], "main");
  EXPECT_EQ(fork["current_branch"], "try");
  EXPECT_EQ(session_current_branch(*session_), "try");

  auto nested = ok("zelvane_fork", R"({"name": "deeper", "branch": "main", "at_seq": 0})");
  EXPECT_EQ(nested["from"], "main");
  EXPECT_EQ(error("zelvane_fork", R"({"name": "try"})", Kind::StoreFailure), "branch already exists: try");
  EXPECT_EQ(session_current_branch(*session_), "deeper");
}

TEST_F(ToolTest, CheckoutOfAnUnknownBranchLeavesTheSessionWhereItWas) {
  EXPECT_EQ(error("zelvane_checkout", R"({"name": "nope"})", Kind::StoreFailure), "no such branch: nope");
  EXPECT_EQ(session_current_branch(*session_), "main");
  ok("zelvane_put", R"({"key": "k", "value": "v"})");
  ok("zelvane_fork", R"({"name": "f"})");
  auto back = ok("zelvane_checkout", R"({"name": "main"})");
  EXPECT_EQ(back, ordered_json({{"seq", 1}, {"count", 1}, {"current_branch", "main"}}));
}

TEST_F(ToolTest, AMergeConflictIsAResultAndAPolicySettlesIt) {
  ok("zelvane_put", R"({"key": "k", "value": "base"})");
  ok("zelvane_fork", R"({"name": "f"})");
  ok("zelvane_put", R"({"key": "k", "value": "theirs"})");
  ok("zelvane_put", R"({"key": "k", "value": "ours", "branch": "main"})");

  auto conflict = ok("zelvane_merge", R"({"source": "f", "target": "main"})");
  EXPECT_EQ(conflict, ordered_json::parse(R"({"source": "f", "target": "main", "policy": "fail", "result": "conflict",
    "conflicts": ["k"], "nothing_changed": true, "hint": "Inspect the conflicting keys, then merge again with policy `ours` to keep the target's values or `theirs` to take the source's.",
    "current_branch": "f"})"));

  auto merged = ok("zelvane_merge", R"({"source": "f", "target": "main", "policy": "THEIRS"})");
  EXPECT_EQ(merged["policy"], "theirs");
  EXPECT_EQ(merged["result"], "merged");
  EXPECT_EQ(merged["changed"], ordered_json({"k"}));
  EXPECT_EQ(ok("zelvane_get", R"({"key": "k", "branch": "main"})")["value"], "theirs");
  auto again = ok("zelvane_merge", R"({"source": "f", "target": "main"})");
  EXPECT_EQ(again["result"], "up_to_date");
  EXPECT_EQ(again["changed"], ordered_json::array());
  EXPECT_EQ(error("zelvane_merge", R"({"source": "nope"})", Kind::StoreFailure), "no such branch: nope");
}

TEST_F(ToolTest, DiscardWithALessonWritesItOnTheParentAndMovesTheSessionHome) {
  set_session_namespace(*session_, "acme");
  set_session_client_name(*session_, "codex");
  ok("zelvane_fork", R"({"name": "f"})");
  for (int i = 0; i < 3; ++i) ok("zelvane_put", R"({"key": "k", "value": ")" + std::to_string(i) + R"("})");
  auto out = ok("zelvane_discard", R"({"name": "f", "lesson": "  the cache\tlies\n "})");
  EXPECT_EQ(out["discarded"], true);
  EXPECT_EQ(out["switched_branch"], true);
  EXPECT_EQ(out["current_branch"], "main");
  EXPECT_EQ(out["lesson"]["key"], "acme:lesson:00000001");
  EXPECT_EQ(out["lesson"]["branch"], "main");
  EXPECT_EQ(out["lesson"]["lesson"], "the cache lies");
  auto stored = ok("zelvane_get", R"({"key": "acme:lesson:00000001"})");
  EXPECT_EQ(stored["value"], R"({"lesson":"the cache lies","branch":"f","commits":3})");
  EXPECT_EQ(stored["importance"], static_cast<double>(0.8f));
  EXPECT_EQ(stored["written_by"], "codex");
  EXPECT_EQ(ok("zelvane_log", R"({"limit": 1})")["entries"][0]["message"], "lesson from f");
  std::lock_guard lock(session_->shared->sidecar->mu);
  EXPECT_EQ(session_->shared->sidecar->data.stats["acme"]["codex"].lessons_recorded, 1u);
}

TEST_F(ToolTest, ARefusedDiscardRecordsNoLesson) {
  set_session_namespace(*session_, "acme");
  EXPECT_EQ(error("zelvane_discard", R"({"name": "main", "lesson": "x"})", Kind::StoreFailure),
            "the default branch `main` cannot be discarded");
  EXPECT_EQ(error("zelvane_discard", R"({"name": "nope", "lesson": "x"})", Kind::StoreFailure),
            "no such branch: nope");
  ok("zelvane_fork", R"({"name": "f"})");
  EXPECT_EQ(error("zelvane_discard", R"({"name": "f", "lesson": " \n "})", Kind::Message),
            "a lesson cannot be empty; leave it out to discard without one");
  EXPECT_EQ(error("zelvane_discard", R"({"name": "f", "lesson": "AKIAIOSFODNN7EXAMPLE"})", Kind::SecretRefused)
                .rfind("`lesson` looks like it holds an AWS access key id", 0),
            0u);
  EXPECT_TRUE(has_branch(*session_->store, "f"));
  EXPECT_EQ(ok("zelvane_list", R"({"prefix": "acme:lesson:", "branch": "main"})")["count"], 0);
  auto plain = ok("zelvane_discard", R"({"name": "f"})");
  EXPECT_TRUE(plain["lesson"].is_null());
}

TEST(Lessons, ValidateJoinsWordsAndCutsAt300Characters) {
  EXPECT_EQ(*validate_lesson("a\tb\n\nc"), "a b c");
  EXPECT_EQ(validate_lesson(std::string(500, 'x'))->size(), 300u);
  EXPECT_EQ(validate_lesson(std::string(400, 'x').replace(0, 0, "é"))->size(), 301u);  // 299 x after é
  EXPECT_EQ(validate_lesson("   ").error(), "a lesson cannot be empty; leave it out to discard without one");
}

TEST(Lessons, NumberingIgnoresUnnumberedKeysAndKeepsTwoHundred) {
  auto store = store_new("main");
  ASSERT_TRUE(store_put(*store, "main", "acme:lesson:notes", PutRequest(std::string("x"))).ok());
  ASSERT_TRUE(store_put(*store, "main", "acme:lesson:+7", PutRequest(std::string("x"))).ok());
  auto first = write_lesson(store, "main", "acme", ordered_json{{"lesson", "a"}}, std::nullopt, "m");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->key, "acme:lesson:00000008");
  for (int i = 0; i < 199; ++i)
    ASSERT_TRUE(write_lesson(store, "main", "acme", ordered_json{{"lesson", i}}, std::nullopt, "m").ok());
  auto listed = store_list(*store, "main", "acme:lesson:", std::nullopt);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 201u);  // 200 numbered and the notes
  EXPECT_EQ(store_get(*store, "main", "acme:lesson:+7").value(), nullptr);  // the lowest went
  auto newest = list_lessons(*store, "main", "acme", 2);
  ASSERT_TRUE(newest.ok());
  ASSERT_EQ(newest->size(), 2u);
  EXPECT_EQ((*newest)[0]["key"], "acme:lesson:notes");
  EXPECT_EQ((*newest)[1]["key"], "acme:lesson:00000207");
  EXPECT_EQ((*newest)[0]["lesson"], "x");
  EXPECT_TRUE((*newest)[0]["branch"].is_null());
  EXPECT_FALSE((*newest)[0].contains("task"));
  EXPECT_TRUE(list_lessons(*store, "main", "acme", 0)->empty());
}

TEST(Lessons, ParentBranchIsTheNearestBranchThatHoldsTheForkPoint) {
  auto store = store_new("main");
  ASSERT_TRUE(store_put(*store, "main", "a", PutRequest(std::string("1"))).ok());
  ASSERT_TRUE(store_fork(*store, "main", "f").ok());
  ASSERT_TRUE(store_put(*store, "f", "b", PutRequest(std::string("2"))).ok());
  ASSERT_TRUE(store_fork(*store, "f", "g").ok());
  EXPECT_EQ(parent_branch(*store, "f"), "main");
  EXPECT_EQ(parent_branch(*store, "g"), "f");
  ASSERT_TRUE(store_discard(*store, "f").ok());
  EXPECT_EQ(parent_branch(*store, "g"), "main");
  EXPECT_EQ(parent_branch(*store, "nope"), "main");
  // Two branches at the same distance: the default one wins.
  ASSERT_TRUE(store_fork(*store, "main", "h").ok());
  ASSERT_TRUE(store_fork(*store, "main", "a-first").ok());
  EXPECT_EQ(parent_branch(*store, "h"), "main");
}

TEST(Lessons, TaskLessonsCarryTheTask) {
  auto store = store_new("main");
  auto w = record_task_lesson(store, "main", "flaky", "t1", "acme", std::string_view("codex"));
  ASSERT_TRUE(w.ok());
  auto entry = store_get(*store, "main", w->key).value();
  EXPECT_EQ(*entry->value, R"({"lesson":"flaky","task":"t1"})");
  auto row = lesson_row(w->key, *entry);
  EXPECT_EQ(row, ordered_json::parse(R"({"key": "acme:lesson:00000001", "lesson": "flaky", "branch": null,
                                         "by": "codex", "task": "t1"})"));
}

}  // namespace
}  // namespace zelvane::tools
