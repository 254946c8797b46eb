// The maintenance fork check: each rule in its order, against the point
// where the fork left the task's branch; and the merge of a fork that passed.
#include "upkeep/maintenance_fork.h"

#include <gtest/gtest.h>

namespace zelvane::upkeep {
namespace {

class ForkCheckTest : public ::testing::Test {
 protected:
  void put(const std::string& branch, const std::string& key, const std::string& value, float importance = 0.5f,
           Meta meta = {}) {
    PutRequest r(value);
    r.importance = importance;
    r.meta = std::move(meta);
    ASSERT_TRUE(store_put(*store_, branch, key, r).ok()) << key;
  }
  void remove(const std::string& branch, const std::string& key) {
    ASSERT_TRUE(store_delete(*store_, branch, key).ok());
  }
  void fork() { ASSERT_TRUE(store_fork(*store_, "main", "tidy").ok()); }
  // Moves main's head `n` commits on, away from the project's keys.
  void age(int n) {
    for (int i = 0; i < n; ++i) put("main", "other:note:tick", std::to_string(i));
  }
  std::optional<std::string> check(const std::string& trigger = "stale_facts", ordered_json targets = nullptr,
                                   const std::string& fork_name = "tidy", const std::string& origin = "main") {
    ordered_json task = {{"title", "t"}, {"status", "open"}, {"maintenance", trigger}};
    if (!targets.is_null()) task["targets"] = targets;
    return check_maintenance_fork(*store_, "main", fork_name, origin, "p", "p:task:maintain-x-1", task);
  }

  std::shared_ptr<BranchStore> store_ = store_new("main");
};

TEST_F(ForkCheckTest, TheForkMustBeAForkOfTheTaskBranch) {
  fork();
  EXPECT_EQ(check("flags", nullptr, "main"), "`main` is not a fork to check; do the work on a fork of `main`");
  EXPECT_EQ(check("flags", nullptr, "nope"), "`nope` is not a fork to check; do the work on a fork of `main`");
  EXPECT_EQ(check("flags", nullptr, "tidy", "elsewhere"), "`tidy` was not forked from `main`, where the task is");
}

TEST_F(ForkCheckTest, AnUnchangedForkPassesOnlyWhereSizeNeedNotShrink) {
  put("main", "p:note:a", "abc");
  fork();
  EXPECT_EQ(check("stale_facts"), std::nullopt);
  EXPECT_EQ(check("flags"), std::nullopt);
  EXPECT_EQ(check("size"), "the project did not get smaller: 11 bytes before, 11 after");
  EXPECT_EQ(check("handoffs"), "the project did not get smaller: 11 bytes before, 11 after");
  put("tidy", "p:note:a", "abcd");
  EXPECT_EQ(check("flags"), "the project got bigger: 11 bytes before, 12 after");
}

TEST_F(ForkCheckTest, PinnedEntriesMayNotBeRemoved) {
  put("main", "p:note:keep", "v", 1.0f);
  put("main", "p:note:go", "v", 0.99f);
  put("main", "p:handoff:00000001", "{}");
  put("main", "p:handoff:00000002", "{}");
  put("main", "p:task:open", R"({"status": "open"})");
  put("main", "p:task:capital", R"({"status": "Done"})");
  put("main", "p:task:plain", "not json");
  fork();
  const ordered_json targets = {"p:note:keep", "p:note:go", "p:handoff:00000001", "p:handoff:00000002",
                                "p:task:open", "p:task:capital", "p:task:plain"};
  const std::string pinned = " was removed, and it is pinned: the latest handoff, an unfinished task, or importance 1";
  for (std::string key : {"p:note:keep", "p:handoff:00000002", "p:task:open", "p:task:capital", "p:task:plain"}) {
    remove("tidy", key);
    EXPECT_EQ(check("flags", targets), "`" + key + "`" + pinned);
    put("tidy", key, *(*store_get(*store_, "main", key))->value, (*store_get(*store_, "main", key))->importance);
  }
  remove("tidy", "p:note:go");
  remove("tidy", "p:handoff:00000001");
  EXPECT_EQ(check("flags", targets), std::nullopt);
}

TEST_F(ForkCheckTest, RecentRemovalsNeedATargetAndOldOnesAReplacement) {
  put("main", "p:note:old", "v");
  age(49);
  fork();
  remove("tidy", "p:note:old");
  EXPECT_EQ(check(), "`p:note:old` was removed, and it was written in the last 50 commits");
  ASSERT_TRUE(store_discard(*store_, "tidy").ok());
  age(1);
  fork();
  remove("tidy", "p:note:old");
  EXPECT_EQ(check(), "`p:note:old` was removed with nothing replacing it: name it in a replacement's `replaces` "
                     "meta, or keep it");
  put("tidy", "p:note:s", "", 0.5f, {{"replaces", " p:note:old , p:note:other,, "}});
  EXPECT_EQ(check("stale_facts"), std::nullopt);
}

TEST_F(ForkCheckTest, ReplacesReadsAJsonListOrCommaSeparatedKeys) {
  EXPECT_EQ(replaces_keys(R"(["a:b", "c:d"])"), (std::vector<std::string>{"a:b", "c:d"}));
  EXPECT_EQ(replaces_keys(" a:b ,\tc:d,, ,"), (std::vector<std::string>{"a:b", "c:d"}));
  EXPECT_EQ(replaces_keys(R"(["a", 1])"), (std::vector<std::string>{R"(["a")", "1]"}));
}

TEST_F(ForkCheckTest, UnchangedReplacesCountsForNothing) {
  put("main", "p:note:old", "v");
  put("main", "p:note:sum", "w", 0.5f, {{"replaces", "p:note:old"}});
  age(50);
  fork();
  remove("tidy", "p:note:old");
  EXPECT_NE(check(), std::nullopt);
}

TEST_F(ForkCheckTest, NewKeysStayInTheProjectsFamilies) {
  put("main", "p:scratch:x", std::string(100, 'x'));
  fork();
  remove("tidy", "p:scratch:x");
  const ordered_json targets = {"p:scratch:x"};
  put("tidy", "p:note:x", "");
  EXPECT_EQ(check("flags", targets), std::nullopt);
  put("tidy", "p:scratch:y", "");
  EXPECT_EQ(check("flags", targets), std::nullopt);
  put("tidy", "p:note", "");
  EXPECT_EQ(check("flags", targets), "`p:note` is not in one of the project's families of keys");
  remove("tidy", "p:note");
  put("tidy", "p:junk:z", "");
  EXPECT_EQ(check("flags", targets), "`p:junk:z` is not in one of the project's families of keys");
}

TEST_F(ForkCheckTest, WritesOnTheTaskBranchAfterTheForkAreNotBlamedOnIt) {
  put("main", "p:note:a", std::string(100, 'a'));
  put("main", "p:handoff:00000001", "{}");
  age(60);
  fork();
  remove("tidy", "p:note:a");
  // Another agent goes on working on the task's branch.
  put("main", "p:handoff:00000002", R"({"summary": "later"})");
  put("main", "p:task:maintain-flags-2", R"({"status": "open"})");
  put("main", "p:note:b", std::string(500, 'b'));
  EXPECT_EQ(check("size", {"p:note:a"}), std::nullopt);
  EXPECT_EQ(merge_checked_fork(*store_, "main", "tidy"), std::nullopt);
  EXPECT_FALSE(has_branch(*store_, "tidy"));
  EXPECT_EQ(*store_get(*store_, "main", "p:note:a"), nullptr);
  EXPECT_NE(*store_get(*store_, "main", "p:handoff:00000002"), nullptr);
  EXPECT_NE(*store_get(*store_, "main", "p:note:b"), nullptr);
}

TEST_F(ForkCheckTest, AConflictingMergeFailsAndKeepsTheFork) {
  put("main", "p:note:a", "1");
  fork();
  put("tidy", "p:note:a", "2");
  put("main", "p:note:a", "3");
  auto failed = merge_checked_fork(*store_, "main", "tidy");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rfind("it passed the checks, but merging it failed (", 0), 0u) << *failed;
  EXPECT_TRUE(failed->ends_with("); `main` changed under it")) << *failed;
  EXPECT_TRUE(has_branch(*store_, "tidy"));
}

}  // namespace
}  // namespace zelvane::upkeep
