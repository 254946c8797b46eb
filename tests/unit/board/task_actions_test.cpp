// Add and plan: results and their key order, the id choice, every refusal
// (with the board left unchanged), concurrent adds, and the retry policy.
#include "board/task_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "board/claim_actions.h"
#include "board_fixture.h"

namespace zelvane::board {
namespace {

using TaskActions = BoardFixture;

// Runs adds, plans and claims against a fresh store and checks the JSON result, the stored record
// and the commit at the head. Where an action must be refused, the head is compared afterwards to
// show that nothing was written. The concurrency tests put several writers on one branch, so the
// head can move between an action's read and its write. The retry helper for that case is also
// tested alone, with made-up failures and no store.
NewTask titled(std::string title, std::optional<std::string> id = std::nullopt) {
  NewTask t;
  t.title = std::move(title);
  t.id = std::move(id);
  return t;
}

PlanTask plan_task(std::string id, std::vector<std::string> deps = {}) {
  PlanTask t;
  t.id = std::move(id);
  // Reads the id from t, because the parameter has already been moved from.
  t.title = "Task " + t.id;
  t.depends_on = std::move(deps);
  return t;
}

TEST_F(TaskActions, AddResultAndStoredForm) {
  // The blanks around the title and the command are trimmed, and a detail of blanks only is left
  // out, which is why the JSON below has no `detail`.
  NewTask t = titled("  Write the parser  ", "parse");
  t.detail = "   ";
  t.accept = "  make test ";
  t.timeout_seconds = 120;
  auto r = task_add(store, "main", ns, t, std::string("claude"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(keys_of(*r), (Keys{"action", "id", "key", "task", "commit"}));
  EXPECT_EQ((*r)["action"], "add");
  EXPECT_EQ((*r)["key"], "proj:task:parse");
  EXPECT_EQ((*r)["task"].dump(),
            R"({"title":"Write the parser","accept":"make test","timeout_seconds":120,"status":"open","holder":null,"claims":0})");
  // The stored text equals the returned task byte for byte, so a caller knows the record without
  // reading it back.
  EXPECT_EQ(*entry("parse")->value, (*r)["task"].dump());
  EXPECT_EQ(entry("parse")->meta.at("zelvane.by"), "claude");
  EXPECT_EQ(entry("parse")->importance, 0.5f);
  EXPECT_EQ((*r)["commit"], commit_id_hex(branch_head_id(*store, "main").value()));
  EXPECT_EQ(head_message(), "put proj:task:parse");
}

TEST_F(TaskActions, AddWithoutAcceptDropsTheTimeout) {
  NewTask t = titled("t");
  // A timeout counts only together with an acceptance command. Without one it is dropped silently,
  // neither refused nor stored.
  t.timeout_seconds = 120;
  t.depends_on = {};
  auto r = task_add(store, "main", ns, t, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["task"].dump(), R"({"title":"t","status":"open","holder":null,"claims":0})");
  // With no author given, the metadata key is absent rather than empty. The entry is `1` because
  // no id was given on an empty board.
  EXPECT_FALSE(entry("1")->meta.contains("zelvane.by"));
}

TEST_F(TaskActions, AddChoosesTheNextNumber) {
  EXPECT_EQ((*task_add(store, "main", ns, titled("a"), std::nullopt))["id"], "1");
  // The next number is one above the highest in use. `docs` is not a number and is passed over,
  // while `007` counts as 7 and beats 5, so the next id is 8.
  for (const char* id : {"2", "5", "docs", "007"}) ASSERT_TRUE(task_add(store, "main", ns, titled("x", id), {}).ok());
  EXPECT_EQ((*task_add(store, "main", ns, titled("b"), std::nullopt))["id"], "8");
  // Written straight to the store, since `+` is not allowed in a task id. The suffix still reads
  // as 20, so 21 follows. The value `x` is no task record, which shows that the number comes from
  // the key alone.
  ASSERT_TRUE(store_put(*store, "main", "proj:task:+20", PutRequest(std::string("x"))).ok());
  EXPECT_EQ((*task_add(store, "main", ns, titled("c"), std::nullopt))["id"], "21");
}

TEST_F(TaskActions, AddNeverWrapsTheNumberRound) {
  // This is 2^64 - 1, the largest unsigned 64-bit number. One more would wrap to 0, so the key
  // cannot supply the next id, and the choice falls on 2, the number after 1.
  ASSERT_TRUE(store_put(*store, "main", "proj:task:18446744073709551615", PutRequest(std::string("x"))).ok());
  ASSERT_TRUE(store_put(*store, "main", "proj:task:1", PutRequest(std::string("x"))).ok());
  EXPECT_EQ((*task_add(store, "main", ns, titled("c"), std::nullopt))["id"], "2");
}

TEST_F(TaskActions, AddRefusalsLeaveTheBoardUnchanged) {
  ASSERT_TRUE(task_add(store, "main", ns, titled("existing", "build"), {}).ok());
  const CommitId before = branch_head_id(*store, "main").value();
  // Starts from a task that would be accepted and lets the case spoil it, so the refusal has one
  // cause.
  auto with = [](auto change) {
    NewTask t = titled("ok", "new");
    change(t);
    return t;
  };
  std::vector<std::string> deps33;
  // None of these 33 tasks exists, yet the refusal is about their number: the limit is checked
  // before the dependencies are looked up.
  for (int i = 0; i < 33; ++i) deps33.push_back("d" + std::to_string(i));
  // In the id cases, the last letter of the second one lies outside the ASCII letters that are
  // allowed, and 65 characters are one over the limit.
  struct Case {
    NewTask task;
    std::string want;
  } cases[] = {
      {titled("  \t "), "a task needs a `title`"},
      {titled("ok", "caf\xC3\xA9"), "`caf\xC3\xA9` is not a usable task id: up to 64 letters, digits, `.`, `_` or `-`"},
      {titled("ok", std::string(65, 'a')),
       "`" + std::string(65, 'a') + "` is not a usable task id: up to 64 letters, digits, `.`, `_` or `-`"},
      {titled("ok", "build"), "a task `build` already exists in `proj`; choose another id or leave it out"},
      {with([](NewTask& t) { t.depends_on = {"new"}; }), "task `new` depends on itself"},
      {with([&](NewTask& t) { t.depends_on = deps33; }), "task `new` depends on 33 tasks; at most 32"},
      {with([](NewTask& t) { t.accept = std::string(1001, 'x'); }),
       "task `new` has an acceptance command over 1000 characters"},
      {with([](NewTask& t) { t.accept = "true"; t.timeout_seconds = 0; }),
       "task `new`: `timeout_seconds` must be 1 to 3600"},
      {with([](NewTask& t) { t.accept = "true"; t.timeout_seconds = 99999; }),
       "task `new`: `timeout_seconds` must be 1 to 3600"},
      {with([](NewTask& t) { t.depends_on = {"ghost"}; }),
       "task `new` depends on `ghost`, which is not a task in this project or this plan"},
  };
  for (const auto& c : cases) {
    auto r = task_add(store, "main", ns, c.task, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.want;
    // An error carries either a message or a store error. This makes sure that a board rule
    // refused the task and not a failed store call.
    ASSERT_TRUE(r.error().message_text()) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  // One comparison after the loop covers all the cases, since a write by any of them would have
  // moved the head.
  EXPECT_EQ(branch_head_id(*store, "main").value(), before);
}

TEST_F(TaskActions, AddOnAMissingBranchIsAStoreError) {
  auto r = task_add(store, "nope", ns, titled("x"), std::nullopt);
  ASSERT_FALSE(r.ok());
  // A missing branch keeps the store's own error instead of becoming a message, so callers can
  // tell it from a refusal by its kind.
  ASSERT_TRUE(r.error().store_error());
  EXPECT_EQ(r.error().store_error()->kind(), StoreErrorKind::NoSuchBranch);
}

TEST_F(TaskActions, TwoThreadsAddingOneIdExactlyOneWins) {
  // The id is new in each round, so the task left by one round cannot decide the next.
  for (int round = 0; round < 20; ++round) {
    const std::string id = "race" + std::to_string(round);
    std::atomic<int> go{0}, wins{0}, exists{0};
    auto adder = [&](const char* who) {
      // Works as a starting gate: each thread adds 1 and spins until both have arrived, which
      // makes the two adds overlap as far as possible.
      go.fetch_add(1);
      while (go.load() < 2) {
      }
      // The title and the author are the same word, so the check after the race can tell whether
      // both came from one writer.
      auto r = task_add(store, "main", ns, titled(who, id), std::string(who));
      // Any other error raises neither counter, and the expected 1 and 1 would then not be
      // reached.
      if (r.ok()) ++wins;
      else if (r.error().text().find("already exists") != std::string::npos) ++exists;
    };
    std::thread a(adder, "a"), b(adder, "b");
    a.join();
    b.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(exists.load(), 1);
    // The stored task is the winner's, written once.
    EXPECT_EQ(stored(id)["title"], entry(id)->meta.at("zelvane.by"));
  }
}

TEST_F(TaskActions, ConcurrentAddsWithoutIdsGetDistinctNumbers) {
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      const NewTask task = titled("n");
      // ok() adds 1 or 0 to the shared counter, so a failed add shows up as a sum below 40.
      for (int i = 0; i < kEach; ++i) ok += task_add(store, "main", ns, task, std::nullopt).ok();
    });
  for (auto& t : threads) t.join();
  // Sixteen attempts are enough for four writers on one branch.
  EXPECT_EQ(ok.load(), kThreads * kEach);
  // Two adds that read the same board would choose the same number. Finding 40 keys shows that
  // none took the place of another, as a shared number would leave fewer.
  EXPECT_EQ(store_list(*store, "main", task_prefix(ns), std::nullopt)->size(), size_t{kThreads * kEach});
}

TEST(TransactionRetries, RetriesOnlyAMovedHeadAndAtMostSixteenTimes) {
  const StoreError moved = StoreError::BranchMoved{"main", {}, {}};
  // `failures` is how many attempts fail before one succeeds. With 15 the sixteenth attempt still
  // succeeds, with 16 none is left, and 40 shows that the calls stop there. A missing branch is
  // not worth another attempt, so it ends after one call.
  struct Case {
    int failures;
    StoreError error;
    int want_calls;
    bool want_ok;
  } cases[] = {
      {0, moved, 1, true},
      {15, moved, 16, true},
      {16, moved, 16, false},
      {40, moved, 16, false},
      {1, StoreError::NoSuchBranch{"main"}, 1, false},
  };
  for (const auto& c : cases) {
    int calls = 0;
    int exclusive = 0;
    auto r = with_transaction_retries([&](TxMode mode) -> BoardResult<int> {
      // Only the first attempt is optimistic.
      EXPECT_EQ(mode == TxMode::Exclusive, calls > 0);
      // Each attempt but the first is exclusive, so the total must be one less than the number of
      // calls.
      exclusive += mode == TxMode::Exclusive;
      // Raised after the mode check, which needs the number of earlier attempts, and before the
      // failure check, which counts the current one.
      ++calls;
      if (calls <= c.failures) return Err(BoardError(c.error));
      return 7;
    });
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(exclusive, c.want_calls - 1);
    EXPECT_EQ(r.ok(), c.want_ok);
  }
  int calls = 0;
  // A refusal in words is final: it is not tried again, and its text comes through unchanged.
  auto message = with_transaction_retries([&](TxMode) -> BoardResult<int> {
    ++calls;
    return board_message("no");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(message.error().text(), "no");
}

TEST_F(TaskActions, ActionsSucceedWhileAnotherWriterMovesTheHead) {
  ASSERT_TRUE(task_add(store, "main", ns, titled("t", "t"), {}).ok());
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    // The key has nothing to do with the task, so this writer gets in the way only by moving the
    // head of the same branch. Its own result does not matter and is dropped.
    for (int i = 0; !stop.load(); ++i) (void)store_put(*store, "main", "noise", PutRequest(std::to_string(i)));
  });
  int claimed = 0;
  for (int i = 0; i < 50; ++i) {
    auto r = task_claim(claims, store, "main", task_key(ns, "t"), Claimant{"a", "1"}, 60);
    // A claim may still lose to the other writer, but BranchMoved is the only error accepted. The
    // successes are counted for this reason, instead of expecting all 50.
    if (r.outcome.ok()) ++claimed;
    else EXPECT_EQ(r.outcome.error().store_error()->kind(), StoreErrorKind::BranchMoved);
  }
  // The writer uses the fixture's store, so it has to end before the fixture goes away.
  stop = true;
  mover.join();
  // Without this check the last comparison would also hold when no claim succeeded, as 0 equals 0.
  EXPECT_GT(claimed, 0);
  // Every claim that reported success was written exactly once.
  EXPECT_EQ(stored("t")["claims"], claimed);
}

// Each attempt of an add reads the whole board; a writer that moves the head
// faster than that must not make the add give up.
TEST_F(TaskActions, AddOnABigBoardSucceedsWhileAnotherWriterKeepsMovingTheHead) {
  std::vector<PlanTask> plan;
  // 200 is the most one plan may hold. The ids `p0` to `p199` are not numbers, so the automatic
  // ids below still start at 1.
  for (int i = 0; i < 200; ++i) plan.push_back(plan_task("p" + std::to_string(i)));
  ASSERT_TRUE(task_plan(claims, store, "main", ns, plan, std::nullopt, std::nullopt).ok());
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    for (int i = 0; !stop.load(); ++i) (void)store_put(*store, "main", "noise", PutRequest(std::to_string(i)));
  });
  for (int i = 0; i < 20; ++i) {
    auto r = task_add(store, "main", ns, NewTask{"more"}, {});
    ASSERT_TRUE(r.ok()) << r.error().text();
    // An attempt that lost the race leaves nothing behind, so the numbers run from 1 to 20 without
    // a gap.
    EXPECT_EQ((*r)["id"], std::to_string(i + 1));
  }
  stop = true;
  mover.join();
}

TEST_F(TaskActions, PlanResultAndOneCommit) {
  std::vector<PlanTask> plan{plan_task("setup"), plan_task("build", {"setup"}), plan_task("ship", {"build"})};
  plan[1].accept = " make ";
  plan[1].timeout_seconds = 30;
  auto r = task_plan(claims, store, "main", ns, plan, std::string("zelvane-plan.toml"), std::string("w"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(keys_of(*r), (Keys{"action", "namespace", "written", "replaced", "ready", "plan_file", "commit"}));
  EXPECT_EQ((*r)["written"], (ordered_json{"setup", "build", "ship"}));
  EXPECT_EQ((*r)["replaced"], ordered_json::array());
  // `ready` holds the tasks that can start now: build waits for setup and ship waits for build, so
  // only setup is left.
  EXPECT_EQ((*r)["ready"], (ordered_json{"setup"}));
  EXPECT_EQ(head_message(), "plan: 3 tasks in proj");
  EXPECT_EQ(*entry("build")->value,
            R"({"title":"Task build","depends_on":["setup"],"accept":"make","timeout_seconds":30,"plan_file":"zelvane-plan.toml","status":"open","holder":null,"claims":0})");
  // setup has no acceptance command, and its record leaves out `plan_file` along with the command
  // and the timeout, although the plan was given a file name.
  EXPECT_EQ(*entry("setup")->value, R"({"title":"Task setup","status":"open","holder":null,"claims":0})");
}

TEST_F(TaskActions, PlanReplacesAnOpenTaskKeepingItsClaimCount) {
  ASSERT_TRUE(task_add(store, "main", ns, titled("old", "a"), {}).ok());
  const Claimant me{"me", "1"};
  ASSERT_TRUE(task_claim(claims, store, "main", task_key(ns, "a"), me, 60).outcome.ok());
  ASSERT_TRUE(task_release_or_done(claims, store, "main", task_key(ns, "a"), me, NewStatus::Open).ok());
  // The claim and the release leave the task open with a count of 1. The plan brings a new title
  // but keeps that count, so replacing a task does not hide that it was once taken.
  auto r = task_plan(claims, store, "main", ns, {plan_task("a")}, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)["replaced"], (ordered_json{"a"}));
  // Without a plan file the key is still there and holds null, so the result has the same keys
  // either way.
  EXPECT_EQ((*r)["plan_file"], nullptr);
  EXPECT_EQ(head_message(), "plan: 1 tasks in proj");
  // `claims` stands first here, while a newly added record has it last. The comparison is on text,
  // so this order is part of what is checked.
  EXPECT_EQ(*entry("a")->value, R"({"claims":1,"title":"Task a","status":"open","holder":null})");
}

TEST_F(TaskActions, PlanRefusesDoneAndClaimedTasks) {
  for (const char* id : {"done", "held", "stored"}) ASSERT_TRUE(task_add(store, "main", ns, titled("x", id), {}).ok());
  const Claimant me{"me", "1"};
  // Done needs no claim beforehand: with no live holder, any claimant may close the task.
  ASSERT_TRUE(task_release_or_done(claims, store, "main", task_key(ns, "done"), me, NewStatus::Done).ok());
  ASSERT_TRUE(task_claim(claims, store, "main", task_key(ns, "held"), me, 60).outcome.ok());
  // Put directly into the store, so the claims table knows nothing of it. For a plan the stored
  // status is enough to refuse, whereas a claim looks only for a live entry.
  ASSERT_TRUE(store_put(*store, "main", task_key(ns, "stored"), PutRequest(std::string(R"({"title":"s","status":"claimed"})"))).ok());
  const CommitId before = branch_head_id(*store, "main").value();
  auto refusal = [](const char* id, const char* word) {
    return std::string("task `") + id + "` is already " + word +
           "; a plan can replace only tasks that are open and unclaimed, so give this one another id";
  };
  // `new` could be written and comes first, but a plan goes in whole or not at all. The checks at
  // the end find the head unmoved and no record of `new`.
  EXPECT_EQ(task_plan(claims, store, "main", ns, {plan_task("new"), plan_task("done")}, {}, {}).error().text(),
            refusal("done", "done"));
  EXPECT_EQ(task_plan(claims, store, "main", ns, {plan_task("held")}, {}, {}).error().text(), refusal("held", "claimed"));
  EXPECT_EQ(task_plan(claims, store, "main", ns, {plan_task("stored")}, {}, {}).error().text(),
            refusal("stored", "claimed"));
  EXPECT_EQ(branch_head_id(*store, "main").value(), before);
  EXPECT_TRUE(stored("new").is_null());
}

TEST_F(TaskActions, PlanRefusals) {
  std::vector<PlanTask> many;
  for (int i = 0; i < 201; ++i) many.push_back(plan_task("t" + std::to_string(i)));
  struct Case {
    std::vector<PlanTask> tasks;
    std::string want;
  } cases[] = {
      {{plan_task("ok"), plan_task("a b")}, "`a b` is not a usable task id: up to 64 letters, digits, `.`, `_` or `-`"},
      {many, "a plan may hold at most 200 tasks; this one has 201"},
      {{plan_task("a", {"b"}), plan_task("b", {"a"})},
       "the plan has a cycle, so none of it could ever be ready: a -> b -> a"},
      {{plan_task("a", {"setup"})}, "task `a` depends on `setup`, which is not a task in this project or this plan"},
  };
  for (const auto& c : cases) {
    auto r = task_plan(claims, store, "main", ns, c.tasks, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.want);
  }
  // The store is new and nothing was written before the loop, so a `seq` of 0 means that no
  // refused plan added a commit.
  EXPECT_EQ(branch_head_commit(*store, "main").value()->seq, 0u);
}

}  // namespace
}  // namespace zelvane::board
