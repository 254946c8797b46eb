// Many threads putting, committing transactions, forking and discarding on
// shared branches at once; afterwards every structural invariant must hold and
// the journal, read back in order, must lead to exactly the store's heads.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "../unit/store/store_fixture.h"

namespace zelvane {
namespace {

using test::RecordingSink;
using test::value;

bool one_of(const StoreError& e, std::initializer_list<StoreErrorKind> kinds) {
  for (StoreErrorKind k : kinds) {
    if (e.kind() == k) return true;
  }
  return false;
}

template <typename R>
void expect_ok_or(const R& result, std::initializer_list<StoreErrorKind> allowed) {
  if (!result.ok() && !one_of(result.error(), allowed)) ADD_FAILURE() << result.error().text();
}

constexpr auto kMissing = {StoreErrorKind::NoSuchBranch};
constexpr const char* kBranches[] = {"main", "shared1", "shared2", "victim", "child"};

TEST(StoreStress, ParallelWritesTransactionsForksAndDiscards) {
  auto s = store_new("main");
  auto sink = std::make_shared<RecordingSink>();
  set_journal_sink(*s, sink);
  ASSERT_TRUE(store_fork(*s, "main", "shared1").ok());
  ASSERT_TRUE(store_fork(*s, "main", "shared2").ok());
  constexpr int kRounds = 300;

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {  // single-key writers
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < kRounds; ++i) {
        const char* branch = kBranches[rng() % 5];
        std::string key = "k" + std::to_string(rng() % 40);
        if (rng() % 4 == 0) {
          expect_ok_or(store_delete(*s, branch, key), kMissing);
        } else {
          expect_ok_or(store_put(*s, branch, key, value(std::to_string(i))), kMissing);
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) {  // transactions, which race the writers' heads
    threads.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      for (int i = 0; i < kRounds; ++i) {
        const char* branch = kBranches[rng() % 3];
        auto tx = tx_begin(s, branch);
        if (!tx.ok()) continue;
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(tx_put(*tx, "t" + std::to_string(rng() % 20), value("x")).ok());
        ASSERT_TRUE(tx_delete(*tx, "k" + std::to_string(rng() % 40)).ok());
        expect_ok_or(tx_commit(std::move(*tx), "tx"), {StoreErrorKind::BranchMoved, StoreErrorKind::NoSuchBranch});
      }
    });
  }
  threads.emplace_back([&] {  // forks and discards a branch the others write to
    std::mt19937 rng(200);
    for (int i = 0; i < kRounds / 3; ++i) {
      expect_ok_or(store_fork(*s, "main", "victim"), {StoreErrorKind::BranchExists});
      expect_ok_or(store_put(*s, "victim", "v", value("v")), kMissing);
      expect_ok_or(store_discard(*s, "victim"), kMissing);
      auto head = branch_head_commit(*s, "shared1");
      ASSERT_TRUE(head.ok());
      expect_ok_or(store_fork_at(*s, "shared1", rng() % ((*head)->seq + 1), "at"), {});
      expect_ok_or(store_discard(*s, "at"), {});
    }
  });
  threads.emplace_back([&] {  // forks from the branch being discarded
    for (int i = 0; i < kRounds / 3; ++i) {
      auto forked = store_fork(*s, "victim", "child");
      expect_ok_or(forked, {StoreErrorKind::NoSuchBranch, StoreErrorKind::NoSuchCommit,
                            StoreErrorKind::BranchExists});
      if (forked.ok()) expect_ok_or(store_discard(*s, "child"), kMissing);
    }
  });
  threads.emplace_back([&] {  // readers
    for (int i = 0; i < kRounds; ++i) {
      expect_ok_or(store_get(*s, "shared1", "k1"), kMissing);
      expect_ok_or(store_list(*s, "victim", "k", 10), kMissing);
      expect_ok_or(store_log(*s, "main", 20), kMissing);
      expect_ok_or(store_diff(*s, "main", "victim"), kMissing);
      for (const BranchInfo& b : store_branches(*s)) {
        // A listed branch may be discarded (and its commits pruned) since.
        if (!commit_by_id(*s, b.head).ok()) {
          auto now = branch_head_id(*s, b.name);
          EXPECT_TRUE(!now.ok() || *now != b.head) << b.name;
        }
      }
    }
  });
  for (std::thread& t : threads) t.join();

  test::expect_invariants(*s);

  // Read the journal back in order: every commit continues its branch's
  // head, no record names a discarded branch, and the heads end where the
  // store's are.
  std::map<std::string, CommitId> heads{{"main", commit_id({}, std::string("genesis"), {})}};
  for (const JournalRecord& r : sink->records()) {
    if (const auto* c = std::get_if<JournalRecord::Commit>(&r.body)) {
      ASSERT_TRUE(heads.contains(c->branch)) << "commit on a missing branch " << c->branch;
      ASSERT_EQ(c->parents.front(), heads[c->branch]);
      heads[c->branch] = commit_id(c->parents, c->message, c->ops);
    } else if (const auto* created = std::get_if<JournalRecord::BranchCreated>(&r.body)) {
      ASSERT_FALSE(heads.contains(created->branch));
      heads[created->branch] = created->start;
    } else if (const auto* gone = std::get_if<JournalRecord::BranchDiscarded>(&r.body)) {
      ASSERT_EQ(heads.erase(gone->branch), 1u);
    }
  }
  std::map<std::string, CommitId> store_heads;
  for (const BranchInfo& b : store_branches(*s)) store_heads[b.name] = b.head;
  EXPECT_EQ(heads, store_heads);
}

}  // namespace
}  // namespace zelvane
