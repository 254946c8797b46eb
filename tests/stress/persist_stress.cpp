// Threads writing to an open data directory while its interval flusher runs
// and other threads ask for flushes and descriptions, and durable writers
// sharing flushes; after the store is closed, reopening it must give back
// every acknowledged write.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "persist/open.h"
#include "test_env.h"

namespace zelvane::persist {
namespace {

TEST(PersistStress, ConcurrentWritesFlushesAndTheIntervalFlusher) {
  testing::ScratchDir scratch;
  constexpr int kWriters = 4;
  constexpr int kPuts = 300;
  {
    auto opened = open_data_dir(scratch.path(), 0, FsyncPolicy::Interval);
    ASSERT_TRUE(opened.ok()) << open_error_text(opened.error());
    std::shared_ptr<BranchStore> store = opened.value().store;
    std::shared_ptr<Store> persist = opened.value().persist;
    for (int w = 0; w < kWriters; ++w) ASSERT_TRUE(store_fork(*store, "main", "w" + std::to_string(w)).ok());

    std::atomic<bool> done{false};
    std::thread flusher([&] {
      while (!done) {
        EXPECT_TRUE(persist->flush().ok());
        EXPECT_FALSE(persist->fmt().empty());
      }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        const std::string branch = "w" + std::to_string(w);
        for (int i = 0; i < kPuts; ++i) {
          const std::string branch_or_main = i % 3 == 0 ? "main" : branch;
          auto put = store_put(*store, branch_or_main, branch + ":" + std::to_string(i),
                               PutRequest(std::to_string(i)));
          EXPECT_TRUE(put.ok()) << put.error().text();
        }
      });
    }
    for (auto& t : writers) t.join();
    done = true;
    flusher.join();
  }

  auto reopened = open_data_dir(scratch.path(), 0, FsyncPolicy::Always);
  ASSERT_TRUE(reopened.ok()) << open_error_text(reopened.error());
  EXPECT_FALSE(reopened.value().discarded);
  BranchStore& store = *reopened.value().store;
  for (int w = 0; w < kWriters; ++w) {
    const std::string branch = "w" + std::to_string(w);
    for (int i = 0; i < kPuts; ++i) {
      auto entry = store_get(store, i % 3 == 0 ? "main" : branch, branch + ":" + std::to_string(i));
      ASSERT_TRUE(entry.ok() && entry.value()) << branch << " " << i;
      EXPECT_EQ(*entry.value()->value, std::to_string(i));
    }
  }
}

// Durable puts from many threads under Always, half on one shared branch and
// half each on its own, while readers read and another thread asks for
// flushes: the puts share flushes, and after a reopen every acknowledged put
// is there and each branch's history is one unbroken chain.
TEST(PersistStress, ConcurrentDurablePutsShareFlushes) {
  testing::ScratchDir scratch;
  constexpr int kWriters = 8;
  constexpr int kPuts = 60;
  {
    auto opened = open_data_dir(scratch.path(), 0, FsyncPolicy::Always);
    ASSERT_TRUE(opened.ok()) << open_error_text(opened.error());
    std::shared_ptr<BranchStore> store = opened.value().store;
    std::shared_ptr<Store> persist = opened.value().persist;
    for (int w = 0; w < kWriters; ++w) ASSERT_TRUE(store_fork(*store, "main", "w" + std::to_string(w)).ok());

    std::atomic<bool> done{false};
    std::vector<std::thread> others;
    others.emplace_back([&] {
      while (!done) EXPECT_TRUE(persist->flush().ok());
    });
    others.emplace_back([&] {
      while (!done) {
        auto head = branch_head_commit(*store, "main");
        ASSERT_TRUE(head.ok());
        EXPECT_TRUE(store_get(*store, "main", "w0:0").ok());
      }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        const std::string branch = w % 2 == 0 ? "main" : "w" + std::to_string(w);
        for (int i = 0; i < kPuts; ++i) {
          auto put = store_put(*store, branch, "w" + std::to_string(w) + ":" + std::to_string(i),
                               PutRequest(std::to_string(i)));
          ASSERT_TRUE(put.ok()) << put.error().text();
          // Acknowledged means visible.
          auto entry = store_get(*store, branch, "w" + std::to_string(w) + ":" + std::to_string(i));
          ASSERT_TRUE(entry.ok() && entry.value());
        }
      });
    }
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : others) t.join();
    EXPECT_FALSE(persist->log_dirty());
  }

  auto reopened = open_data_dir(scratch.path(), 0, FsyncPolicy::Always);
  ASSERT_TRUE(reopened.ok()) << open_error_text(reopened.error());
  EXPECT_FALSE(reopened.value().discarded);
  BranchStore& store = *reopened.value().store;
  for (int w = 0; w < kWriters; ++w) {
    const std::string branch = w % 2 == 0 ? "main" : "w" + std::to_string(w);
    for (int i = 0; i < kPuts; ++i) {
      auto entry = store_get(store, branch, "w" + std::to_string(w) + ":" + std::to_string(i));
      ASSERT_TRUE(entry.ok() && entry.value()) << branch << " " << w << " " << i;
    }
    auto log = store_log(store, branch, std::nullopt);
    ASSERT_TRUE(log.ok());
    const uint64_t expected = w % 2 == 0 ? kPuts * kWriters / 2 : kPuts;
    EXPECT_EQ(log->size(), expected + 1);  // and genesis
    for (size_t k = 0; k + 1 < log->size(); ++k) EXPECT_EQ((*log)[k].seq, (*log)[k + 1].seq + 1);
  }
}

}  // namespace
}  // namespace zelvane::persist
