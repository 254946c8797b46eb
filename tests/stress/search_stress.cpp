// Searches that split their scan over threads, run while other threads write
// to the branch the searched one was forked from (so the two share nodes whose
// counts change under the scan): a split search must equal the one-thread
// search of the same branch, and the writers' branch must stay whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <random>
#include <thread>

#include "search_internal.h"
#include "zelvane/search.h"
#include "zelvane/store.h"

namespace zelvane {
namespace {

PutRequest embedded(std::mt19937& rng) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> e(16);
  for (float& f : e) f = uniform(rng);
  return put_with_embedding(PutRequest(std::string("v")), std::move(e));
}

std::vector<std::pair<std::string, uint32_t>> bits(const std::vector<Hit>& hits) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const Hit& h : hits) out.emplace_back(h.key, std::bit_cast<uint32_t>(h.score));
  return out;
}

TEST(SearchStress, SplitSearchesBesideWriters) {
  auto s = store_new("main");
  std::mt19937 rng(7);
  for (int i = 0; i < 600; ++i) {
    const std::string key = "k" + std::to_string(i);
    auto id = i % 3 == 0 ? store_put(*s, "main", key, PutRequest(std::string("p"))) : store_put(*s, "main", key, embedded(rng));
    ASSERT_TRUE(id.ok());
  }
  ASSERT_TRUE(store_fork(*s, "main", "frozen").ok());
  std::vector<float> query(16);
  for (float& f : query) f = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
  auto expected = store_search_split(*s, "frozen", query, 20, std::nullopt, SearchSplit{1, 1});
  ASSERT_TRUE(expected.ok());

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {  // writers on main: overwrite with and without an embedding, delete
    threads.emplace_back([&, t] {
      std::mt19937 r(100 + t);
      for (int i = 0; i < 400; ++i) {
        const std::string key = "k" + std::to_string(r() % 700);
        const unsigned what = r() % 3;
        bool ok = what == 0   ? store_put(*s, "main", key, embedded(r)).ok()
                  : what == 1 ? store_put(*s, "main", key, PutRequest(std::string("p"))).ok()
                              : store_delete(*s, "main", key).ok();
        if (!ok) ADD_FAILURE() << "write failed";
      }
    });
  }
  for (int t = 0; t < 3; ++t) {  // searchers, each split four ways
    threads.emplace_back([&] {
      do {  // at least once, however soon the writers finish
        auto frozen = store_search_split(*s, "frozen", query, 20, std::nullopt, SearchSplit{4, 16});
        ASSERT_TRUE(frozen.ok());
        EXPECT_EQ(bits(*frozen), bits(*expected));
        auto moving = store_search_split(*s, "main", query, 20, "k1", SearchSplit{4, 16});
        ASSERT_TRUE(moving.ok());
        EXPECT_LE(moving->size(), 20u);
        EXPECT_TRUE(std::is_sorted(moving->begin(), moving->end(), hit_before));
      } while (!stop.load());
    });
  }
  threads[0].join();
  threads[1].join();
  stop = true;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  auto head = branch_head_commit(*s, "main");
  ASSERT_TRUE(head.ok());
  EXPECT_TRUE((*head)->snapshot.valid());
}

}  // namespace
}  // namespace zelvane
