// Embeddings in the arena: what a row holds, sharing between copies, rows
// handed back and reused, and vectors built elsewhere converting.
#include "zelvane/embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace zelvane {
namespace {

std::vector<float> floats(const Embedding& e) { return *e; }

TEST(Embedding, HoldsACopyOfItsFloats) {
  std::vector<float> v{1.5f, -2.0f, 0.0f};
  Embedding e(v);
  v[0] = 9.0f;
  ASSERT_TRUE(e);
  EXPECT_EQ(floats(e), (std::vector<float>{1.5f, -2.0f, 0.0f}));
  EXPECT_EQ(e->size(), 3u);
  EXPECT_EQ(e->norm(), 2.5f);
}

TEST(Embedding, NullAndEmptyDiffer) {
  Embedding none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none == nullptr);
  Embedding empty{std::vector<float>()};
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Embedding, CopiesShareTheRowUntilTheLastGoes) {
  auto original = std::make_unique<Embedding>(std::vector<float>{3.0f, 4.0f});
  Embedding copy = *original;
  Embedding moved = std::move(copy);
  EXPECT_EQ(moved->data(), (*original)->data());
  EXPECT_FALSE(copy);  // NOLINT: a moved-from embedding is null
  original.reset();
  EXPECT_EQ(floats(moved), (std::vector<float>{3.0f, 4.0f}));
  Embedding assigned;
  assigned = moved;
  const Embedding& same = assigned;
  assigned = same;
  EXPECT_EQ(assigned->data(), moved->data());
  EXPECT_EQ(assigned->norm(), 5.0f);
}

TEST(Embedding, AVectorBuiltElsewhereConverts) {
  Embedding from = std::make_shared<const std::vector<float>>(std::vector<float>{0.5f});
  EXPECT_EQ(floats(from), (std::vector<float>{0.5f}));
  Embedding from_null = std::shared_ptr<const std::vector<float>>();
  EXPECT_FALSE(from_null);
}

// Rows are made, shared and dropped on several threads at once; every row
// keeps its own floats throughout.
TEST(Embedding, ThreadsMakeShareAndDropRows) {
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      std::vector<Embedding> kept;
      for (int i = 0; i < 20000; ++i) {
        const float x = static_cast<float>(t * 100000 + i);
        Embedding e(std::vector<float>{x, x, x, x});
        if (i % 3 == 0) kept.push_back(e);
        if (kept.size() > 50) kept.erase(kept.begin());
        for (const Embedding& k : kept)
          if ((*k)[0] != (*k)[3]) ++bad[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// Rows well past the first chunks of their length (which come from larger,
// separately mapped chunks) keep their floats and norms, stay aligned for
// whole-vector loads, and are reused once dropped.
TEST(Embedding, ManyRowsOfOneLengthKeepTheirFloats) {
  constexpr size_t kDims = 1000, kRows = 3000;  // some 12 MB of rows
  auto values = [](size_t row, size_t i) { return static_cast<float>(row * 7 + i % 13) * 0.25f; };
  auto make = [&](size_t row) {
    std::vector<float> v(kDims);
    for (size_t i = 0; i < kDims; ++i) v[i] = values(row, i);
    return Embedding(v);
  };
  auto holds = [&](const Embedding& e, size_t row) {
    float sum = 0.0f;
    for (size_t i = 0; i < kDims; ++i) {
      if ((*e)[i] != values(row, i)) return false;
      float square = (*e)[i] * (*e)[i];
      sum = sum + square;
    }
    return e->size() == kDims && e->norm() == std::sqrt(sum) &&
           reinterpret_cast<std::uintptr_t>(e->data()) % 32 == 0;
  };
  std::vector<Embedding> rows;
  for (size_t r = 0; r < kRows; ++r) rows.push_back(make(r));
  for (size_t r = 0; r < kRows; ++r) ASSERT_TRUE(holds(rows[r], r)) << r;
  for (size_t r = 0; r < kRows; r += 2) rows[r] = make(kRows + r);  // each replaces a dropped row
  for (size_t r = 0; r < kRows; ++r) ASSERT_TRUE(holds(rows[r], r % 2 == 0 ? kRows + r : r)) << r;
}

}  // namespace
}  // namespace zelvane
