// Example tests of PMap: key order, prefix walks, sharing of untouched nodes, the diff
// walk's skipping of shared subtrees, and trees built in sorted order.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "zelvane/pmap.h"

namespace {

using zelvane::PMap;

std::vector<std::string> keys_of(const PMap<int>& map) {
  std::vector<std::string> out;
  map.for_each([&](std::string_view key, const int&) { out.emplace_back(key); });
  return out;
}

// Four bytes, most significant first, so that numeric order is key order.
std::string be32(uint32_t i) {
  return {static_cast<char>(i >> 24), static_cast<char>(i >> 16), static_cast<char>(i >> 8),
          static_cast<char>(i)};
}

TEST(PMap, KeysCompareAsUnsignedBytesShorterFirst) {
  PMap<int> map;
  for (const char* k : {"b", "\xff", "ab", "a", "\x80", "a\x01", "A"}) map = map.insert(k, 0);
  map = map.insert(std::string("a\0", 2), 0);
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"A", "a", std::string("a\0", 2), "a\x01", "ab",
                                                    "b", "\x80", "\xff"}));
}

TEST(PMap, InsertReplacesAndKeepsTheOldVersion) {
  PMap<int> v1 = PMap<int>().insert("k", 1);
  PMap<int> v2 = v1.insert("k", 2);
  EXPECT_EQ(v2.size(), 1u);
  EXPECT_EQ(*v1.find("k"), 1);
  EXPECT_EQ(*v2.find("k"), 2);
  EXPECT_EQ(v2.find("other"), nullptr);
}

TEST(PMap, EraseOfAbsentKeySharesTheRoot) {
  PMap<int> map;
  EXPECT_TRUE(map.erase("x").same_root(map));
  map = map.insert("a", 1).insert("c", 3);
  PMap<int> same = map.erase("b");
  EXPECT_TRUE(same.same_root(map));
  EXPECT_EQ(same.size(), 2u);
  PMap<int> none = map.erase("a").erase("c");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.height(), 0);
  EXPECT_EQ(*map.find("a"), 1);
}

TEST(PMap, PrefixWalkStopsAtTheLimit) {
  PMap<int> map;
  for (const char* k : {"a1", "a2", "a3", "b", "a"}) map = map.insert(k, 0);
  std::vector<std::string> got;
  map.walk_prefix("a", [&](std::string_view key, const int&) {
    got.emplace_back(key);
    return got.size() < 2;
  });
  EXPECT_EQ(got, (std::vector<std::string>{"a", "a1"}));
  got.clear();
  map.walk_prefix("", [&](std::string_view key, const int&) { got.emplace_back(key); });
  EXPECT_EQ(got.size(), 5u);
}

TEST(PMap, DiffComparesSharedValuesByPointer) {
  auto one = std::make_shared<const int>(1);
  auto also_one = std::make_shared<const int>(1);
  PMap<std::shared_ptr<const int>> base;
  base = base.insert("same", one).insert("equal", one);
  PMap<std::shared_ptr<const int>> other = base.insert("equal", also_one).insert("same", one);
  std::vector<std::string> changed;
  base.diff(other, [&](std::string_view key, auto*, auto*) { changed.emplace_back(key); });
  EXPECT_EQ(changed, std::vector<std::string>{"equal"});
}

// Keys the merge walk visits, unchanged ones included; a shared subtree it skips
// contributes none.
template <size_t K>
int visited_keys(const PMap<int> (&versions)[K]) {
  const zelvane::pmap_detail::Node<int>* roots[K];
  for (size_t i = 0; i < K; ++i) roots[i] = zelvane::pmap_detail::Access::root(versions[i]);
  int visited = 0;
  zelvane::pmap_detail::merge_walk(roots, [&](std::string_view, const auto&) {
    ++visited;
    return true;
  });
  return visited;
}

class PMapSharedDiff : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (uint32_t i = 0; i < 20000; ++i) base_ = base_.insert(be32(i * 2), static_cast<int>(i));
  }
  static void TearDownTestSuite() { base_ = PMap<int>(); }
  static PMap<int> base_;
};
PMap<int> PMapSharedDiff::base_;

TEST_F(PMapSharedDiff, TwoWayDiffSkipsSubtreesBothVersionsShare) {
  PMap<int> changed = base_.insert(be32(777), -1).erase(be32(4000)).insert(be32(12346), 5);
  std::vector<std::string> keys;
  base_.diff(changed, [&](std::string_view key, const int*, const int*) { keys.emplace_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{be32(777), be32(4000), be32(12346)}));
  // Only keys near the three changed paths are visited.
  EXPECT_LT(visited_keys<2>({base_, changed}), 6 * base_.height());
  EXPECT_EQ(visited_keys<2>({base_, base_}), 0);
}

TEST_F(PMapSharedDiff, ThreeWayDiffSkipsSubtreesAllThreeShare) {
  PMap<int> ours = base_.insert(be32(777), -1).erase(be32(4000));
  PMap<int> theirs = base_.insert(be32(777), -1).insert(be32(12346), 5);
  std::vector<std::string> keys;
  PMap<int>::diff3(base_, ours, theirs, [&](std::string_view key, const int* b, const int* o, const int* t) {
    keys.emplace_back(key);
    if (key == be32(777)) {
      EXPECT_TRUE(!b && *o == -1 && *t == -1);
    }
    if (key == be32(4000)) {
      EXPECT_TRUE(b && !o && t);
    }
  });
  EXPECT_EQ(keys, (std::vector<std::string>{be32(777), be32(4000), be32(12346)}));
  EXPECT_LT(visited_keys<3>({base_, ours, theirs}), 6 * base_.height());
}

TEST(PMap, DiffAgainstEmptyListsEverything) {
  PMap<int> map = PMap<int>().insert("a", 1).insert("b", 2);
  std::vector<std::string> rows;
  PMap<int>().diff(map, [&](std::string_view key, const int* mine, const int* other) {
    EXPECT_EQ(mine, nullptr);
    EXPECT_NE(other, nullptr);
    rows.emplace_back(key);
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"a", "b"}));
}

// Sorted inserts and erases are the worst case for an unbalanced tree; the height must
// stay within the red-black bound and every checkpoint version must stay intact.
TEST(PMap, SortedInsertsAndErasesStayBalanced) {
  constexpr uint32_t kCount = 1u << 15;
  const int bound = static_cast<int>(2 * std::log2(kCount + 1.0)) + 1;
  for (bool ascending : {true, false}) {
    PMap<int> map;
    std::vector<PMap<int>> checkpoints;
    for (uint32_t i = 0; i < kCount; ++i) {
      uint32_t k = ascending ? i : kCount - 1 - i;
      map = map.insert(be32(k), static_cast<int>(k));
      if (i % 4096 == 0) checkpoints.push_back(map);
    }
    ASSERT_TRUE(map.valid());
    EXPECT_LE(map.height(), bound);
    EXPECT_EQ(map.node_bytes(), kCount * PMap<int>::bytes_per_node());
    for (uint32_t i = 0; i < kCount; i += 2) map = map.erase(be32(i));
    ASSERT_TRUE(map.valid());
    EXPECT_EQ(map.size(), kCount / 2);
    for (size_t c = 0; c < checkpoints.size(); ++c) {
      ASSERT_TRUE(checkpoints[c].valid());
      EXPECT_EQ(checkpoints[c].size(), c * 4096 + 1);
    }
    for (uint32_t i = 1; i < kCount; i += 2) map = map.erase(be32(i));
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(map.valid());
  }
}

}  // namespace
