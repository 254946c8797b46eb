// The commit table against a std::map of the same commits, through inserts
// and erases that cross several growths (and so several moves between an old
// and a new table).
#include "commit_table.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace zelvane {
namespace {

// A commit whose id is `n` spread over its bytes, so that ids differ in the
// bits the table hashes on.
CommitRef commit_numbered(uint32_t n) {
  auto c = std::make_shared<Commit>();
  for (size_t i = 0; i < c->id.bytes.size(); ++i) c->id.bytes[i] = static_cast<uint8_t>((n * 2654435761u) >> (i % 4 * 8));
  c->seq = n;
  return c;
}

void expect_same(const CommitTable& table, const std::map<CommitId, CommitRef>& model) {
  ASSERT_EQ(table.size(), model.size());
  std::map<CommitId, CommitRef> seen;
  table.for_each([&](const CommitRef& c) { EXPECT_TRUE(seen.emplace(c->id, c).second); });
  EXPECT_EQ(seen, model);
  for (const auto& [id, c] : model) {
    const CommitTable::Slot* slot = table.find(id);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->commit, c);
  }
}

TEST(CommitTable, FindsEveryCommitWhileGrowingThroughSeveralMoves) {
  CommitTable table;
  std::map<CommitId, CommitRef> model;
  std::vector<const CommitTable::Slot*> slots;
  for (uint32_t n = 0; n < 20000; ++n) {
    CommitRef c = commit_numbered(n);
    auto [slot, added] = table.insert(c);
    ASSERT_TRUE(added);
    slot->refs = n;
    slots.push_back(slot);
    model.emplace(c->id, c);
    // Checked in full only now and then: the whole table is walked each time.
    if (n % 997 == 0) expect_same(table, model);
  }
  expect_same(table, model);
  // A slot stays where it was put, whatever moved since.
  for (uint32_t n = 0; n < slots.size(); ++n) {
    EXPECT_EQ(table.find(commit_numbered(n)->id), slots[n]);
    EXPECT_EQ(slots[n]->refs, n);
  }
  // Erases while the next moves run: every odd one of the first half goes.
  for (uint32_t n = 20000; n < 40000; ++n) {
    CommitRef c = commit_numbered(n);
    table.insert(c);
    model.emplace(c->id, c);
    if (n % 2 == 1) {
      const CommitId old = commit_numbered(n - 20000)->id;
      ASSERT_NE(table.erase(old), nullptr);
      model.erase(old);
    }
  }
  expect_same(table, model);
}

// The inserts just before the table fills prepare the next table's chunks a
// step at a time. Erases that interrupt the preparation, the growth that
// follows, and a table destroyed part way through one lose nothing: with the
// table's chunks on the heap, and with the next table's in the slab pool.
TEST(CommitTable, ErasesWhileTheNextTableIsPreparedLoseNothing) {
  struct Case {
    uint32_t erase_at;  // part way through a preparation
    uint32_t stop;      // the commits inserted in all
  };
  // 4096 buckets fill at 4096 commits, and the next table's 8192 links take
  // the 256 inserts before that; 32768 buckets fill at 32768 commits, the
  // next table being the first of whole blocks of the pool.
  for (const Case& c : {Case{4000, 4000}, Case{4000, 9000}, Case{32000, 32000}, Case{32000, 40000}}) {
    CommitTable table;
    std::map<CommitId, CommitRef> model;
    auto insert = [&](uint32_t n) {
      CommitRef commit = commit_numbered(n);
      ASSERT_TRUE(table.insert(commit).second);
      model.emplace(commit->id, commit);
    };
    for (uint32_t n = 0; n < c.erase_at; ++n) insert(n);
    for (uint32_t n = 0; n < 600; n += 3) {
      const CommitId id = commit_numbered(n)->id;
      ASSERT_NE(table.erase(id), nullptr);
      model.erase(id);
    }
    expect_same(table, model);
    for (uint32_t n = c.erase_at; n < c.stop; ++n) {
      insert(n);
      if (n % 1009 == 0) expect_same(table, model);
    }
    expect_same(table, model);
  }
}

TEST(CommitTable, AnEqualCommitLeavesTheOneThereInPlace) {
  CommitTable table;
  CommitRef first = commit_numbered(7);
  table.insert(first).first->refs = 3;
  auto [slot, added] = table.insert(commit_numbered(7));
  EXPECT_FALSE(added);
  EXPECT_EQ(slot->commit, first);
  EXPECT_EQ(slot->refs, 3u);
  EXPECT_EQ(table.size(), 1u);
}

TEST(CommitTable, EraseHandsBackTheCommitAndForgetsIt) {
  CommitTable table;
  CommitRef c = commit_numbered(1);
  table.insert(c);
  EXPECT_EQ(table.erase(c->id), c);
  EXPECT_EQ(table.find(c->id), nullptr);
  EXPECT_EQ(table.erase(c->id), nullptr);
  EXPECT_EQ(table.size(), 0u);
}

RC_GTEST_PROP(CommitTableProperties, MatchesAStdMapUnderInsertsAndErases, ()) {
  // Each step: insert commit n (true) or erase it (false); numbers are drawn
  // from a small range so that erases hit and inserts repeat.
  const auto steps = *rc::gen::container<std::vector<std::pair<bool, uint32_t>>>(
      rc::gen::pair(rc::gen::weightedOneOf<bool>({{3, rc::gen::just(true)}, {1, rc::gen::just(false)}}),
                    rc::gen::inRange<uint32_t>(0, 3000)));
  CommitTable table;
  std::map<CommitId, CommitRef> model;
  for (const auto& [insert, n] : steps) {
    CommitRef c = commit_numbered(n);
    if (insert) {
      auto [slot, added] = table.insert(c);
      RC_ASSERT(added == model.emplace(c->id, c).second);
      RC_ASSERT(slot->commit == model.at(c->id));
    } else {
      auto it = model.find(c->id);
      CommitRef gone = table.erase(c->id);
      RC_ASSERT(gone == (it == model.end() ? nullptr : it->second));
      if (it != model.end()) model.erase(it);
    }
    RC_ASSERT(table.size() == model.size());
  }
  std::map<CommitId, CommitRef> seen;
  table.for_each([&](const CommitRef& c) { seen.emplace(c->id, c); });
  RC_ASSERT(seen == model);
  for (const auto& [id, c] : model) RC_ASSERT(table.find(id) && table.find(id)->commit == c);
}

}  // namespace
}  // namespace zelvane
