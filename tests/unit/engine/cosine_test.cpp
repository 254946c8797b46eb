// Cosine scores: the worked examples, the degenerate cases, and bit-equality
// of the lane-parallel scorer (summing squares or taking kept norms) with the
// scalar one.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "zelvane/cosine.h"
#include "zelvane/embedding.h"
#include "zelvane/total_order.h"

namespace zelvane {
namespace {

TEST(Cosine, AxisExamples) {
  std::vector<float> q{1, 0};
  EXPECT_EQ(cosine_score(q, std::vector<float>{1, 0}), 1.0f);
  EXPECT_EQ(cosine_score(q, std::vector<float>{0, 1}), 0.0f);
  EXPECT_EQ(cosine_score(q, std::vector<float>{-1, 0}), -1.0f);
}

TEST(Cosine, DegenerateVectorsScoreZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> q, e;
  } cases[] = {
      {{1, 2, 3}, {0, 0, 0}},     // zero embedding
      {{0, 0, 0}, {1, 2, 3}},     // zero query
      {{1, 2}, {1, 2, 3}},        // lengths differ
      {{1e30f, 1}, {1, 1}},       // squared norm overflows
      {{inf, 1}, {1, 1}},         // infinite element
      {{nan, 1}, {1, 1}},         // NaN element
  };
  for (const auto& c : cases) EXPECT_EQ(std::bit_cast<std::uint32_t>(cosine_score(c.q, c.e)), 0u);
}

// The sums are formed in index order, not pairwise: adding 1e8, 1, -1e8 in
// order loses the 1, so the dot product is exactly 0 here.
TEST(Cosine, SumsRunInIndexOrder) {
  std::vector<float> x{1e8f, 1.0f, -1e8f};
  std::vector<float> ones{1, 1, 1};
  EXPECT_EQ(dot_in_order(x, ones), 0.0f);
  EXPECT_EQ(cosine_score(ones, x), 0.0f);
}

// A hand-computed case: q = [1, 2], e = [3, 4]: dot 11, |q| = sqrt(5),
// |e| = 5, score = 11 / (sqrt(5) * 5) in float arithmetic.
TEST(Cosine, BitExactExample) {
  float denominator = std::sqrt(5.0f) * 5.0f;
  float expected = 11.0f / denominator;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(cosine_score(std::vector<float>{1, 2},
                                                      std::vector<float>{3, 4})),
            std::bit_cast<std::uint32_t>(expected));
}

RC_GTEST_PROP(Cosine, BatchEqualsOneAtATime, ()) {
  const auto dims = *rc::gen::inRange<std::size_t>(1, 40);
  const auto count = *rc::gen::inRange<std::size_t>(0, 80);
  auto element = rc::gen::map(rc::gen::inRange(-100000, 100000), [](int v) { return v / 997.0f; });
  auto q = *rc::gen::container<std::vector<float>>(dims, element);
  std::vector<std::vector<float>> es;
  for (std::size_t j = 0; j < count; ++j)
    es.push_back(*rc::gen::container<std::vector<float>>(dims, element));
  std::vector<const float*> ptrs;
  for (auto& e : es) ptrs.push_back(e.data());
  std::vector<float> out(count);
  float qq = dot_in_order(q, q);
  cosine_scores(q, qq, ptrs, out);
  for (std::size_t j = 0; j < count; ++j)
    RC_ASSERT(std::bit_cast<std::uint32_t>(out[j]) ==
              std::bit_cast<std::uint32_t>(cosine_score(q, es[j])));
}

// Rows kept in the embedding arena carry their norms; scoring them with the
// kept norms gives the one-at-a-time bits, degenerate rows (all zero, a
// square that overflows) included.
RC_GTEST_PROP(Cosine, BatchWithKeptNormsEqualsOneAtATime, ()) {
  const auto dims = *rc::gen::inRange<std::size_t>(1, 40);
  const auto count = *rc::gen::inRange<std::size_t>(0, 80);
  auto element = rc::gen::weightedOneOf<float>(
      {{20, rc::gen::map(rc::gen::inRange(-100000, 100000), [](int v) { return v / 997.0f; })},
       {1, rc::gen::element(0.0f, 1e30f, -1e30f)}});
  auto q = *rc::gen::container<std::vector<float>>(dims, element);
  std::vector<Embedding> rows;
  for (std::size_t j = 0; j < count; ++j)
    rows.emplace_back(*rc::gen::container<std::vector<float>>(dims, element));
  std::vector<const float*> ptrs;
  std::vector<float> norms;
  for (const Embedding& e : rows) {
    ptrs.push_back(e->data());
    norms.push_back(e->norm());
    RC_ASSERT(std::bit_cast<std::uint32_t>(e->norm()) ==
              std::bit_cast<std::uint32_t>(std::sqrt(dot_in_order(*e, *e))));
  }
  std::vector<float> out(count);
  cosine_scores(q, dot_in_order(q, q), ptrs, norms, out);
  for (std::size_t j = 0; j < count; ++j)
    RC_ASSERT(std::bit_cast<std::uint32_t>(out[j]) == std::bit_cast<std::uint32_t>(cosine_score(q, *rows[j])));
}

TEST(TotalOrder, FloatKeysOrderEveryValue) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> ascending{-nan, -inf, -1.0f, -0.0f, 0.0f, 1e-40f, 1.0f, inf, nan};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_LT(total_order_key(ascending[i]), total_order_key(ascending[i + 1])) << i;
  std::vector<double> ascending_d{-static_cast<double>(nan), -1.0, -0.0, 0.0, 2.0,
                                  static_cast<double>(inf), static_cast<double>(nan)};
  for (std::size_t i = 0; i + 1 < ascending_d.size(); ++i)
    EXPECT_LT(total_order_key(ascending_d[i]), total_order_key(ascending_d[i + 1])) << i;
}

}  // namespace
}  // namespace zelvane
