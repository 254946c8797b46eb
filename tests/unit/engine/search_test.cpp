// Vector search: the cosine examples, the prefix rule, ties in the total
// order, degenerate vectors, dimension checks, read marks, the count of
// entries with an embedding that each snapshot keeps, and scans split over
// threads.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <cmath>
#include <cstdio>
#include <limits>

#include "read_marks_internal.h"
#include "search_internal.h"
#include "engine_fixture.h"
#include "zelvane/cosine.h"
#include "zelvane/merge.h"
#include "zelvane/search.h"
#include "zelvane/transaction.h"

namespace zelvane {
namespace {

using namespace engine_test;

// A failed assertion returns from this helper alone, and the calling test goes on with the failure
// recorded. The first vector put into a store fixes the length that later ones must have.
void put_vec(BranchStore& store, std::string_view key, std::vector<float> embedding) {
  auto id = store_put(store, "main", key, request("v", 0.5f, std::move(embedding)));
  ASSERT_TRUE(id.ok()) << id.error().text();
}

std::vector<std::string> keys_of(const std::vector<Hit>& hits) {
  std::vector<std::string> keys;
  for (const Hit& h : hits) keys.push_back(h.key);
  return keys;
}

TEST(Search, AxisExamplesBestFirst) {
  auto store = store_new("main");
  put_vec(*store, "left", {-1, 0});
  put_vec(*store, "right", {1, 0});
  put_vec(*store, "up", {0, 1});
  // The query and the stored vectors have length 1, so the cosines are exactly 1, 0 and -1 and
  // need no tolerance. left went in first yet must come last.
  auto hits = store_search(*store, "main", std::vector<float>{1, 0}, 10, std::nullopt);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(keys_of(*hits), (std::vector<std::string>{"right", "up", "left"}));
  EXPECT_EQ((*hits)[0].score, 1.0f);
  EXPECT_EQ((*hits)[1].score, 0.0f);
  EXPECT_EQ((*hits)[2].score, -1.0f);
  EXPECT_EQ(*(*hits)[0].entry->value, "v");
}

TEST(Search, ScoresAreBitExact) {
  auto store = store_new("main");
  std::vector<float> e{0.1f, -0.7f, 0.33f, 1e-3f, 12.5f};
  std::vector<float> q{0.9f, 0.2f, -0.4f, 3.0f, 0.25f};
  put_vec(*store, "k", e);
  // The sums in index order, each product rounded first.
  float dot = 0, qq = 0, ee = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    // Product and sum are two roundings; fused into one multiply-add they would round once, which
    // could change the last bits.
    float p = q[i] * e[i];
    dot = dot + p;
    float pq = q[i] * q[i];
    qq = qq + pq;
    float pe = e[i] * e[i];
    ee = ee + pe;
  }
  // Each root is taken by itself and the two are multiplied. The root of qq * ee is equal on paper
  // but may round differently.
  float sq = std::sqrt(qq), se = std::sqrt(ee);
  float denominator = sq * se;
  float expected = dot / denominator;
  auto hits = store_search(*store, "main", q, 1, std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  // Comparing bits allows no tolerance and tells -0.0 from +0.0, which == does not.
  EXPECT_EQ(std::bit_cast<uint32_t>((*hits)[0].score), std::bit_cast<uint32_t>(expected));
}

TEST(Search, PrefixCoversOnlyKeysThatBeginWithIt) {
  auto store = store_new("main");
  // Equal vectors tie on score, so the hits come back in key order. b is part of ab but does not
  // begin with a.
  for (const char* key : {"a", "ab", "b", "0"}) put_vec(*store, key, {1, 1});
  auto hits = store_search(*store, "main", std::vector<float>{1, 1}, 10, "a");
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(keys_of(*hits), (std::vector<std::string>{"a", "ab"}));
  auto all = store_search(*store, "main", std::vector<float>{1, 1}, 10, "");
  EXPECT_EQ(all->size(), 4u);
}

// Equal scores come back in key order; +0.0 ranks above -0.0; the cut to k
// keeps the best.
TEST(Search, TiesAndZerosFollowTheTotalOrder) {
  auto store = store_new("main");
  put_vec(*store, "z-same", {2, 1});
  put_vec(*store, "a-same", {2, 1});
  put_vec(*store, "m-zero", {0, 0});      // zero embedding: +0.0
  put_vec(*store, "n-ortho", {-1, 2});  // dot: -1 + 1 = +0.0
  PutRequest plain("no embedding");
  ASSERT_TRUE(store_put(*store, "main", "plain", plain).ok());
  // The two equal vectors score 2.5 / (sqrt(5) * sqrt(1.25)) = 1. By the same formula m-zero would
  // be 0 / 0, and a NaN would rank first; it must count as +0.0 and tie with n-ortho. plain has no
  // embedding and stays out although k leaves room.
  auto hits = store_search(*store, "main", std::vector<float>{1, 0.5f}, 10, std::nullopt);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(keys_of(*hits), (std::vector<std::string>{"a-same", "z-same", "m-zero", "n-ortho"}));
  auto two = store_search(*store, "main", std::vector<float>{1, 0.5f}, 2, std::nullopt);
  EXPECT_EQ(keys_of(*two), (std::vector<std::string>{"a-same", "z-same"}));

  // The comparison itself: -0.0 below +0.0, NaN above everything.
  Hit pos{"b", nullptr, 0.0f}, neg{"a", nullptr, -0.0f}, nan{"c", nullptr, std::numeric_limits<float>::quiet_NaN()};
  // The keys run against the expected order: by key alone neg ("a") would precede pos ("b") and
  // nan ("c") would come last. So the score must decide before the key.
  EXPECT_TRUE(hit_before(pos, neg));
  EXPECT_FALSE(hit_before(neg, pos));
  EXPECT_TRUE(hit_before(nan, pos));
  // A hit must not precede itself, even with a NaN score, since sorting needs a strict order.
  EXPECT_FALSE(hit_before(nan, nan));
}

TEST(Search, EmptyResultsAndDimensionChecks) {
  auto fresh = store_new("main");
  // No dimension fixed: any query length gives an empty list.
  EXPECT_TRUE(store_search(*fresh, "main", std::vector<float>{1, 2, 3, 4}, 5, std::nullopt)->empty());

  auto store = store_new("main");
  put_vec(*store, "k", {1, 2, 3});
  // Length 0 is not 3, yet an empty query gets an empty list and not a dimension error.
  EXPECT_TRUE(store_search(*store, "main", std::vector<float>{}, 5, std::nullopt)->empty());
  EXPECT_TRUE(store_search(*store, "main", std::vector<float>{1, 2, 3}, 0, std::nullopt)->empty());
  auto wrong = store_search(*store, "main", std::vector<float>{1, 2, 3, 4}, 5, std::nullopt);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "query vector has 4 dimensions, this database uses 3");
  EXPECT_EQ(store_search(*store, "nope", std::vector<float>{1, 2, 3}, 5, std::nullopt).error().text(),
            "no such branch: nope");
}

TEST(Search, ReturnedKeysCountAsReadOnlyUnderABudget) {
  for (bool budget : {false, true}) {
    auto store = store_new("main");
    // 1 MiB is far above three small entries, so no eviction commit moves the head past seq 3, the
    // seq expected in the marks.
    if (budget) set_retention_budget(*store, RetentionBudget{1 << 20, 10});
    put_vec(*store, "x", {1, 0});
    put_vec(*store, "y", {0, 1});
    put_vec(*store, "z", {-1, 0});
    // x and y score about 0.71 and z about -0.71. With k = 2, z is not returned and must get no
    // mark.
    auto hits = store_search(*store, "main", std::vector<float>{1, 1}, 2, std::nullopt);
    ASSERT_TRUE(hits.ok());
    auto marks = clone_read_marks(*store, "main");
    if (budget) {
      EXPECT_EQ(marks, (BranchReadMarks{{"x", 3}, {"y", 3}}));
    } else {
      EXPECT_TRUE(marks.empty());
    }
  }
}

// The number of entries with an embedding on the branch's head, after
// checking that the snapshot's map of them holds exactly those entries.
size_t embedded_count(BranchStore& store, std::string_view branch) {
  // ASSERT macros need a function returning void, so this one uses EXPECT and leaves by hand
  // before the failed result is dereferenced. SIZE_MAX matches no count that a step expects.
  auto head = branch_head_commit(store, branch);
  EXPECT_TRUE(head.ok());
  if (!head.ok()) return SIZE_MAX;
  const Snapshot& snapshot = (*head)->snapshot;
  EXPECT_TRUE(snapshot.valid());
  EXPECT_TRUE(snapshot.embedded().valid());
  // The pairs hold entry addresses, so both walks must meet the very same objects in the same
  // order; an equal copy would fail.
  std::vector<std::pair<std::string, const Entry*>> with, listed;
  snapshot.for_each([&](std::string_view key, const EntryRef& e) {
    if (e->embedding) with.emplace_back(key, e.get());
    return true;
  });
  snapshot.embedded().for_each([&](std::string_view key, const EntryRef& e) {
    listed.emplace_back(key, e.get());
    return true;
  });
  EXPECT_EQ(listed, with);
  return snapshot.embedded().size();
}

// Each step changes the store, then both branches' entries with an embedding
// are checked (and each snapshot's tree invariants).
TEST(Search, EmbeddedCountFollowsEveryChange) {
  auto store = store_new("main");
  auto plain = [&](const char* branch, const char* key) {
    ASSERT_TRUE(store_put(*store, branch, key, request("p")).ok());
  };
  auto vec = [&](const char* branch, const char* key) {
    ASSERT_TRUE(store_put(*store, branch, key, request("v", 0.5f, {1, 2})).ok());
  };
  auto erase = [&](const char* branch, const char* key) { ASSERT_TRUE(store_delete(*store, branch, key).ok()); };
  auto merge = [&](const char* source, const char* target) {
    auto m = store_merge(*store, source, target, MergePolicy::Theirs);
    ASSERT_TRUE(m.ok()) << m.error().text();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    // Counts expected after the step. Checking both branches catches a change that leaks:
    // overwriting c on side takes side from 4 to 3 while main stays at 4.
    size_t main, side;
  };
  constexpr size_t none = SIZE_MAX;  // no side branch yet
  // Steps build on one another, so their order matters. Before the first merge main has vectors at
  // a, b, c and e, side at a and d. side has dropped those at c and e, and main has deleted d, so
  // the merge leaves a and b: 2.
  const std::vector<Step> steps = {
      {"put with", [&] { vec("main", "a"); }, 1, none},
      {"put without", [&] { plain("main", "b"); plain("main", "x"); }, 1, none},
      {"more with", [&] { vec("main", "c"); vec("main", "d"); vec("main", "e"); }, 4, none},
      {"fork", [&] { ASSERT_TRUE(store_fork(*store, "main", "side").ok()); }, 4, 4},
      {"overwrite with by with", [&] { vec("side", "a"); }, 4, 4},
      {"overwrite with by without", [&] { plain("side", "c"); }, 4, 3},
      {"overwrite without by with", [&] { vec("main", "b"); }, 5, 3},
      {"overwrite without by without", [&] { plain("main", "y"); plain("main", "y"); }, 5, 3},
      {"delete with", [&] { erase("main", "d"); }, 4, 3},
      {"delete without", [&] { erase("side", "x"); }, 4, 3},
      {"delete with on the side", [&] { erase("side", "e"); }, 4, 2},
      {"merge side into main", [&] { merge("side", "main"); }, 2, 2},
      {"put on main after the merge", [&] { vec("main", "f"); plain("main", "a"); }, 2, 2},
      {"merge main into side", [&] { merge("main", "side"); }, 2, 2},
      {"transaction", [&] {
         // side enters with vectors at b and f. g adds one, the plain put takes the one at f away
         // and the delete removes b, which leaves 1.
         auto tx = tx_begin(store, "side");
         ASSERT_TRUE(tx.ok());
         ASSERT_TRUE(tx_put(*tx, "g", request("v", 0.5f, {3, 4})).ok());
         ASSERT_TRUE(tx_put(*tx, "f", request("p")).ok());
         ASSERT_TRUE(tx_delete(*tx, "b").ok());
         ASSERT_TRUE(tx_commit(std::move(*tx), "t").ok());
       }, 2, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(embedded_count(*store, "main"), step.main);
    if (step.side != none) {
      EXPECT_EQ(embedded_count(*store, "side"), step.side);
    }
  }
}

// Scores go out as bits because float equality takes -0.0 for +0.0 and finds a NaN unequal to
// itself.
std::vector<std::pair<std::string, uint32_t>> hit_bits(const std::vector<Hit>& hits) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const Hit& h : hits) out.emplace_back(h.key, std::bit_cast<uint32_t>(h.score));
  return out;
}

// Splitting the scan over threads gives the single thread's hits and score
// bits: sizes around the slice boundaries (slices of at least 8 entries, up
// to 4 threads), with plain entries between the embedded ones, several k and
// a prefix that cuts the embedded entries in the middle of a slice.
TEST(Search, ThreadedScanEqualsOneThread) {
  constexpr size_t kMinSlice = 8;
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40, 41, 100, 257}) {
    SCOPED_TRACE(n);
    auto store = store_new("main");
    auto tx = tx_begin(store, "main");
    ASSERT_TRUE(tx.ok());
    for (size_t i = 0; i < n; ++i) {
      char key[32];
      // Zero padding makes key order follow i within each letter. Each third key gets an a, so
      // with n = 9 the b keys start at the fourth embedded entry, inside the first slice.
      std::snprintf(key, sizeof key, "%c%04zu", i % 3 == 0 ? 'a' : 'b', i);
      // Scores with many ties (equal vectors) and some of each sign.
      const float x = static_cast<float>(i % 7) - 3.0f, y = static_cast<float>(i % 5) * 0.37f;
      // The third component is above 0, so no vector is all zeros: i = 10 gives {0, 0, 1/11}.
      ASSERT_TRUE(tx_put(*tx, key, request("v", 0.5f, {x, y, 1.0f / static_cast<float>(i + 1)})).ok());
      // Sorts straight after its embedded key: a0000-plain falls between a0000 and a0003.
      ASSERT_TRUE(tx_put(*tx, std::string(key) + "-plain", request("p")).ok());
    }
    // With n = 0 the transaction stays uncommitted and the searches run on a branch without
    // entries.
    if (n > 0) {
      ASSERT_TRUE(tx_commit(std::move(*tx), "load").ok());
    }
    const std::vector<float> query{0.5f, -1.25f, 2.0f};
    // Without a prefix, k = n takes the whole set and n + 1 asks for more than there is. At n = 0
    // these are 0 and 1.
    for (size_t k : {size_t{1}, size_t{5}, n, n + 1}) {
      for (std::optional<std::string_view> prefix : {std::optional<std::string_view>(), std::optional<std::string_view>("b")}) {
        auto one = store_search_split(*store, "main", query, k, prefix, SearchSplit{1, kMinSlice});
        ASSERT_TRUE(one.ok());
        for (unsigned threads : {2u, 3u, 4u}) {
          auto many = store_search_split(*store, "main", query, k, prefix, SearchSplit{threads, kMinSlice});
          ASSERT_TRUE(many.ok());
          EXPECT_EQ(hit_bits(*many), hit_bits(*one)) << "k " << k << ", threads " << threads;
        }
        // The public entry point agrees too.
        EXPECT_EQ(hit_bits(*store_search(*store, "main", query, k, prefix)), hit_bits(*one));
      }
    }
  }
}

}  // namespace
}  // namespace zelvane
