// Retention: entry sizes, scores and their ageing, the choice of victims,
// the one eviction commit after a put, and reads of the past still seeing
// what was evicted.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"
#include "zelvane/retention.h"

namespace zelvane {
namespace {

using namespace engine_test;

Entry entry(std::string value, float importance = 0.5f, std::vector<float> embedding = {}, Meta meta = {},
            uint64_t last_access = 0) {
  Entry e;
  e.value = std::make_shared<const std::string>(std::move(value));
  if (!embedding.empty()) e.embedding = std::make_shared<const std::vector<float>>(std::move(embedding));
  e.importance = importance;
  e.meta = std::move(meta);
  e.last_access_seq = last_access;
  return e;
}

TEST(Retention, EntrySizes) {
  EXPECT_EQ(entry_size("k", entry("0123456789")), 139u);
  EXPECT_EQ(entry_size("k", entry("0123456789", 0.5f, {1, 2, 3})), 151u);
  EXPECT_EQ(entry_size("k", entry("0123456789", 0.5f, {}, {{"zelvane.by", "abc"}})), 200u);
}

TEST(Retention, ScoresHalveEveryHalfLife) {
  const Entry e = entry("v", 0.5f, {}, {}, 5);
  struct Case {
    std::optional<uint64_t> read;
    uint64_t now;
    double half_life;
    double score;
  } cases[] = {
      {std::nullopt, 5, 10, 0.5},   {std::nullopt, 15, 10, 0.25}, {std::nullopt, 25, 10, 0.125},
      {15, 15, 10, 0.5},            // a read at 15 resets the age
      {40, 15, 10, 0.5},            // a mark above now counts as age 0
      {std::nullopt, 1000, 0, 0.5}, // no ageing without a positive half-life
      {std::nullopt, 1000, -3, 0.5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retention_score(e, c.read, c.now, c.half_life), c.score) << c.now << " " << c.half_life;
  EXPECT_EQ(retention_score(entry("v", 0.0f), std::nullopt, 3, 10), 0.0);
}

// Four entries of 130 bytes each (one-byte keys, one-byte values): 520 bytes.
Snapshot four_entries() {
  Snapshot s;
  const std::pair<const char*, float> items[] = {{"a", 0.9f}, {"b", 0.1f}, {"c", 0.5f}, {"d", 0.1f}};
  for (const auto& [key, importance] : items) s = s.insert(key, std::make_shared<const Entry>(entry("v", importance)));
  return s;
}

std::vector<std::string> keys_of(const std::vector<EvictionCandidate>& victims) {
  std::vector<std::string> keys;
  for (const auto& v : victims) keys.push_back(v.key);
  return keys;
}

TEST(Retention, VictimsAreTheFewestLowestScoring) {
  const Snapshot s = four_entries();
  struct Case {
    uint64_t budget;
    std::vector<std::string> victims;
  } cases[] = {
      {520, {}},                 // exactly at the budget
      {519, {"b"}},              // one byte over: the lowest score, ties by key
      {390, {"b"}},
      {389, {"b", "d"}},
      {130, {"b", "d", "c"}},
      {100, {"b", "d", "c", "a"}},  // below one entry: everything goes
  };
  for (const auto& c : cases)
    EXPECT_EQ(keys_of(select_victims(s, 0, {}, RetentionBudget{c.budget, 0})), c.victims) << c.budget;
  // A read mark makes an old entry young again: d read at 20 outscores b.
  EXPECT_EQ(keys_of(select_victims(s, 20, {{"d", 20}}, RetentionBudget{389, 5})),
            (std::vector<std::string>{"b", "c"}));
}

TEST(Retention, OnePutIsFollowedByOneEvictionCommit) {
  auto store = store_new("main");
  set_retention_budget(*store, RetentionBudget{3 * 130, 0});
  auto sink = std::make_shared<RecordingSink>();
  set_journal_sink(*store, sink);
  ASSERT_TRUE(store_put(*store, "main", "a", request("v", 0.9f)).ok());
  ASSERT_TRUE(store_put(*store, "main", "b", request("v", 0.1f)).ok());
  ASSERT_TRUE(store_put(*store, "main", "c", request("v", 0.2f)).ok());
  EXPECT_EQ(sink->records().size(), 3u);  // within budget: no eviction
  const uint64_t put_seq = 4;
  auto put = store_put(*store, "main", "d", request("v", 0.1f));  // 4 * 130 > 390
  ASSERT_TRUE(put.ok());
  auto records = sink->records();
  ASSERT_EQ(records.size(), 5u);
  const auto& eviction = std::get<JournalRecord::Commit>(records.back().body);
  EXPECT_EQ(eviction.message, "evict 1 entr(ies) over budget");
  ASSERT_EQ(eviction.ops.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Operation::Evict>(eviction.ops[0].body));
  EXPECT_EQ(eviction.ops[0].key(), "b");
  EXPECT_EQ(eviction.parents, std::vector<CommitId>{*put});
  EXPECT_EQ(value_of(*store, "main", "b"), "<none>");

  // The past still holds the evicted entry.
  auto at = store_at(*store, "main", put_seq);
  ASSERT_TRUE(at.ok());
  EXPECT_NE(snapshot_get((*at)->snapshot, "b"), nullptr);
}

TEST(Retention, ATinyBudgetEvictsEverythingInOneCommit) {
  auto store = store_new("main");
  set_retention_budget(*store, RetentionBudget{100, 0});
  ASSERT_TRUE(store_put(*store, "main", "only", request("v", 0.0f)).ok());
  auto log = store_log(*store, "main", 1);
  ASSERT_TRUE(log.ok());
  EXPECT_EQ((*log)[0].message, "evict 1 entr(ies) over budget");
  EXPECT_TRUE(store_list(*store, "main", "", std::nullopt)->empty());
}

// An eviction failure is reported beside the put's commit id, never as the
// put's failure: the put is committed and journaled, so a caller that
// retried on an error would write twice.
TEST(Retention, AnEvictionFailureDoesNotFailThePut) {
  class RefuseEvictions : public JournalSink {
   public:
    std::string fmt() const override { return "refuses evictions"; }
    Status<std::string> append(const JournalRecord& record) override {
      const auto* c = std::get_if<JournalRecord::Commit>(&record.body);
      if (c && c->message && c->message->starts_with("evict")) return Err(std::string("disk full"));
      return {};
    }
  };
  auto store = store_new("main");
  set_retention_budget(*store, RetentionBudget{100, 0});
  set_journal_sink(*store, std::make_shared<RefuseEvictions>());
  std::optional<StoreError> eviction_error;
  auto put = store_put(*store, "main", "k", request("v"), &eviction_error);
  ASSERT_TRUE(put.ok());
  EXPECT_EQ(*branch_head_id(*store, "main"), *put);
  EXPECT_EQ(value_of(*store, "main", "k"), "v");
  ASSERT_TRUE(eviction_error.has_value());
  EXPECT_EQ(eviction_error->text(), "disk full");
  // Without the out-parameter the put still reports just its id.
  EXPECT_TRUE(store_put(*store, "main", "k2", request("v")).ok());
}

// The size kept with the branch between puts decides exactly as a full walk
// would: an eviction follows a put precisely when the put's snapshot is over
// budget, across puts, deletes, forks and earlier evictions.
TEST(Retention, KeptBranchSizeDecidesAsAWalkWould) {
  auto store = store_new("main");
  const uint64_t budget = 20 * 140;
  set_retention_budget(*store, RetentionBudget{budget, 3});
  for (int i = 0; i < 80; ++i) {
    const std::string branch = i < 40 ? "main" : "f";
    if (i == 40) {
      ASSERT_TRUE(store_fork(*store, "main", "f").ok());
    }
    std::string key = "k" + std::to_string(i % 25);
    auto put = store_put(*store, branch, key, request(std::string(i % 7, 'x'), (i % 10) / 10.0f));
    ASSERT_TRUE(put.ok());
    const uint64_t put_size = snapshot_size((*commit_by_id(*store, *put))->snapshot);
    auto head = *branch_head_commit(*store, branch);
    if (put_size > budget) {
      EXPECT_EQ(head->message.value_or("").rfind("evict ", 0), 0u) << i;
      EXPECT_LE(snapshot_size(head->snapshot), budget) << i;
    } else {
      EXPECT_EQ(head->id, *put) << i;
    }
    if (i % 9 == 0) del(*store, branch, "k" + std::to_string(i % 5));
  }
}

}  // namespace
}  // namespace zelvane
