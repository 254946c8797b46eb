/*
 * Exercises the bookkeeping held in a SidecarState: usage counters, delivered briefings, seen
 * marks and recorded fact hashes. The tests call the record functions on a fresh state, then read
 * its `data` maps or the lookup functions to see what was kept. Briefings and seen marks carry an
 * `order` number that rises with newer records, and the bounded collections drop their oldest
 * record when a new one would pass the limit.
 */
#include "tools/usage.h"

#include <gtest/gtest.h>

#include "tools/fact_records.h"

namespace zelvane::tools {
namespace {

TEST(UsageRecords, CountersStartAtZero) {
  SidecarState s;
  count_find(s, "p", "c");
  Counters want;
  want.finds = 1;
  EXPECT_EQ(s.data.stats["p"]["c"], want);
  EXPECT_TRUE(s.changed);
  count_briefing(s, "p", "c", 10, 20, 3, true);
  // Bytes add up over both calls, 10 + 1 = 11, while the handoff count rises just for the call
  // that passes true.
  count_briefing(s, "p", "c", 1, 1, 0, false);
  EXPECT_EQ(s.data.stats["p"]["c"].briefings, 2u);
  EXPECT_EQ(s.data.stats["p"]["c"].briefing_bytes, 11u);
  EXPECT_EQ(s.data.stats["p"]["c"].handoffs_picked_up, 1u);
}

Briefing briefing(std::string to, std::optional<std::string> handoff) {
  Briefing b;
  b.to = std::move(to);
  b.handoff = std::move(handoff);
  return b;
}

TEST(UsageRecords, AHandoffIsFirstDeliveredOncePerRecipient) {
  SidecarState s;
  EXPECT_FALSE(record_briefing(s, "p", briefing("a", std::nullopt)));
  EXPECT_TRUE(record_briefing(s, "p", briefing("a", "p:handoff:1")));
  EXPECT_FALSE(record_briefing(s, "p", briefing("a", "p:handoff:1")));
  EXPECT_TRUE(record_briefing(s, "p", briefing("b", "p:handoff:1")));
  // With the four calls above this makes 104 briefings, numbered from 0, so the 100 that are kept
  // start at order 4.
  for (int i = 0; i < 100; ++i) record_briefing(s, "p", briefing("x", std::nullopt));
  ASSERT_EQ(s.data.briefings["p"].size(), 100u);
  EXPECT_EQ(s.data.briefings["p"].front().order, 4u);  // the first four were pushed out
  // The record of a's first delivery was among those pushed out, so the same handoff counts as
  // first delivered again.
  EXPECT_TRUE(record_briefing(s, "p", briefing("a", "p:handoff:1")));
}

TEST(UsageRecords, SeenMarksKeepTheNewestTenThousand) {
  SidecarState s;
  record_seen(s, "p", "c", "main", "aa", 1);
  const uint64_t order = s.data.seen["p"]["c"]["main"].order;
  s.changed = false;
  // Repeating the same mark must neither set `changed` nor renew its order; a different value does
  // renew it.
  record_seen(s, "p", "c", "main", "aa", 1);
  EXPECT_FALSE(s.changed);
  EXPECT_EQ(s.data.seen["p"]["c"]["main"].order, order);
  record_seen(s, "p", "c", "main", "bb", 2);
  EXPECT_GT(s.data.seen["p"]["c"]["main"].order, order);
  EXPECT_EQ(seen_lookup(s, "p", "c", "main"), std::make_pair(std::string("bb"), uint64_t{2}));
  EXPECT_FALSE(seen_lookup(s, "p", "other", "main"));

  // 9,999 new branches plus main make exactly 10,000, so nothing is dropped yet.
  for (int i = 0; i < 9999; ++i) record_seen(s, "p", "c", "b" + std::to_string(i), "cc", 3);
  EXPECT_TRUE(seen_lookup(s, "p", "c", "main"));
  record_seen(s, "q", "d", "x", "dd", 4);  // the 10,001st: the oldest (main) goes
  EXPECT_FALSE(seen_lookup(s, "p", "c", "main"));
  EXPECT_TRUE(seen_lookup(s, "q", "d", "x"));
  size_t total = 0;
  for (const auto& [ns, clients] : s.data.seen)
    for (const auto& [c, branches] : clients) total += branches.size();
  EXPECT_EQ(total, 10000u);
}

TEST(UsageRecords, LoadedStateIsIndexedBeforeItsFirstEviction) {
  SidecarState s;
  // Filled directly, not through record_seen, as a loaded state would be. Orders run from 5 to
  // 10,004, so b0 is the oldest and must go first.
  for (int i = 0; i < 10000; ++i) s.data.seen["p"]["c"]["b" + std::to_string(i)] = SeenRecord{"x", 0, uint64_t(i) + 5};
  s.data.next_order = 20000;
  record_seen(s, "p", "c", "new", "y", 1);
  EXPECT_FALSE(seen_lookup(s, "p", "c", "b0"));
  EXPECT_TRUE(seen_lookup(s, "p", "c", "b1"));
}

TEST(FactRecords, DigestHashesLengthsSoKeyAndValueCannotTradeBytes) {
  // Both pairs join to the same bytes "abc", so a digest without lengths would not tell them
  // apart.
  EXPECT_NE(fact_digest("ab", "c", {}), fact_digest("a", "bc", {}));
  EXPECT_NE(fact_digest("k", "v", {"a", "b"}), fact_digest("k", "v", {"b", "a"}));
  EXPECT_EQ(fact_digest("k", "v", {"a"}).size(), 64u);
}

TEST(FactRecords, RecordsAreReplacedAndTheOldestGoesPast50000) {
  SidecarState s;
  record_fact(s, "d0", {{"a", "h"}});
  record_fact(s, "d1", {{"a", std::nullopt}});
  record_fact(s, "d0", {{"a", "h2"}});  // d0 is now the newest
  EXPECT_EQ(recorded_fact(s, "d0")->at("a"), "h2");
  // Adds 49,999 records to d0 and d1, one more than fits; d1 goes because rewriting d0 made it
  // newer.
  for (int i = 2; i <= 50000; ++i) record_fact(s, "d" + std::to_string(i), {});
  EXPECT_EQ(s.data.facts.size(), 50000u);
  EXPECT_FALSE(recorded_fact(s, "d1"));
  EXPECT_TRUE(recorded_fact(s, "d0"));
}

TEST(FactRecords, HashesFromArgumentTakeOnlyStringsOfListedPaths) {
  // `b` is not a string and `c` is missing, so both stay listed without a hash; `z` is not a
  // listed path and is dropped.
  auto hashes = hashes_from_argument({"a", "b", "c"}, ordered_json::parse(R"({"a": "h", "b": 3, "z": "x"})"));
  EXPECT_EQ(hashes, (RecordedHashes{{"a", "h"}, {"b", std::nullopt}, {"c", std::nullopt}}));
}

}  // namespace
}  // namespace zelvane::tools
