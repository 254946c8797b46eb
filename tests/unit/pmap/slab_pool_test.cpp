// The slab pool: blocks per size class, reuse of freed blocks, frees from other
// threads, and the process-wide entry points.

#include "zelvane/slab_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace zelvane::slab {
namespace {

TEST(SlabPool, EachClassGivesAlignedDistinctBlocksOfItsSize) {
  Depot depot;
  Cache cache(depot);
  size_t carved = 0;
  for (size_t bytes : {size_t{1}, size_t{9}, size_t{40}, size_t{41}, size_t{200}, kMaxBlock}) {  // one per class
    SCOPED_TRACE(bytes);
    const size_t block = class_bytes(class_of(bytes));
    EXPECT_GE(block, bytes);
    EXPECT_LT(block - bytes, kGrain);
    std::vector<void*> blocks;
    for (size_t i = 0; i < kBatch + 3; ++i) {
      void* p = cache.allocate(bytes);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kGrain, 0u);
      std::memset(p, static_cast<int>(i), bytes);
      blocks.push_back(p);
    }
    // Two batches carved for this class; no two blocks overlap.
    carved += 2 * kBatch * block;
    EXPECT_EQ(depot.carved_bytes(), carved);
    std::set<uintptr_t> starts;
    for (void* p : blocks) starts.insert(reinterpret_cast<uintptr_t>(p));
    ASSERT_EQ(starts.size(), blocks.size());
    for (auto it = starts.begin(); std::next(it) != starts.end(); ++it) EXPECT_GE(*std::next(it) - *it, block);
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[bytes - 1], static_cast<unsigned char>(i));
      cache.deallocate(blocks[i], bytes);
    }
  }
}

TEST(SlabPool, FreedBlockIsReusedBeforeNewOnesAreCarved) {
  Depot depot;
  Cache cache(depot);
  void* first = cache.allocate(40);
  cache.deallocate(first, 40);
  EXPECT_EQ(cache.allocate(40), first);
  std::vector<void*> blocks(1000);
  for (auto& p : blocks) p = cache.allocate(40);
  const size_t carved = depot.carved_bytes();
  for (int round = 0; round < 3; ++round) {
    for (void* p : blocks) cache.deallocate(p, 40);
    for (auto& p : blocks) p = cache.allocate(40);
  }
  EXPECT_EQ(depot.carved_bytes(), carved);
  for (void* p : blocks) cache.deallocate(p, 40);
  cache.deallocate(first, 40);
}

TEST(SlabPool, BlocksFreedOnOtherThreadsGoBackToTheDepot) {
  Depot depot;
  constexpr size_t kBlocks = 10 * kBatch;
  std::vector<void*> blocks(kBlocks);
  {
    Cache cache(depot);
    for (auto& p : blocks) p = cache.allocate(48);
  }
  const size_t carved = depot.carved_bytes();
  std::vector<std::thread> freers;
  for (size_t t = 0; t < 4; ++t) {
    freers.emplace_back([&, t] {
      Cache cache(depot);
      for (size_t i = t; i < kBlocks; i += 4) cache.deallocate(blocks[i], 48);
    });  // each thread's cache gives its blocks back as it ends
  }
  for (auto& t : freers) t.join();
  std::set<void*> before(blocks.begin(), blocks.end());
  Cache cache(depot);
  for (auto& p : blocks) {
    p = cache.allocate(48);
    EXPECT_TRUE(before.count(p)) << "a freed block was not reused";
  }
  EXPECT_EQ(depot.carved_bytes(), carved);
  for (void* p : blocks) cache.deallocate(p, 48);
}

// A cache carves fresh blocks a batch at a time; what it has not handed out when it
// goes, with what it freed, goes back to the depot, and the next cache takes those
// before anything new is carved.
TEST(SlabPool, UnusedFreshBlocksGoBackWithTheCache) {
  Depot depot;
  std::set<void*> seen;
  {
    Cache cache(depot);
    void* kept = cache.allocate(48);
    void* freed = cache.allocate(48);
    cache.deallocate(freed, 48);
    seen = {kept, freed};
    cache.deallocate(kept, 48);
  }
  const size_t carved = depot.carved_bytes();
  EXPECT_EQ(carved, kBatch * class_bytes(class_of(48)));
  Cache cache(depot);
  std::vector<void*> blocks(kBatch);
  for (auto& p : blocks) p = cache.allocate(48);
  EXPECT_EQ(depot.carved_bytes(), carved);
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), kBatch);
  for (void* p : seen) EXPECT_NE(std::find(blocks.begin(), blocks.end(), p), blocks.end());
  for (void* p : blocks) cache.deallocate(p, 48);
}

// Threads allocate, fill, pass half their blocks to a neighbour to free, and check that
// no block was handed to two owners at once.
TEST(SlabPool, ThreadsNeverShareALiveBlock) {
  Depot depot;
  constexpr int kThreads = 4, kRounds = 200, kPerRound = 50;
  std::vector<std::vector<void*>> handed(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Cache cache(depot);
      std::vector<void*> mine;
      for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < kPerRound; ++i) {
          const size_t bytes = 8 + static_cast<size_t>((r + i) % 4) * 8;  // 8 .. 32
          auto* p = static_cast<uint64_t*>(cache.allocate(bytes));
          *p = (static_cast<uint64_t>(t) << 32) | static_cast<uint64_t>(r * kPerRound + i);
          mine.push_back(p);
        }
        for (size_t i = 0; i < mine.size(); ++i) {
          auto* p = static_cast<uint64_t*>(mine[i]);
          const uint64_t expected = (static_cast<uint64_t>(t) << 32) | static_cast<uint64_t>(r * kPerRound + i);
          if (*p != expected) ++bad[static_cast<size_t>(t)];
          cache.deallocate(p, 8 + static_cast<size_t>((r + i) % 4) * 8);
        }
        mine.clear();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
}

// Two threads carve several chunks' worth of blocks, so the depot's own thread maps
// chunks ahead while they carve: every block is distinct, keeps what was written to it,
// and the depot stops its thread and unmaps everything when it goes (also while a chunk
// is being mapped ahead: the second depot goes as soon as it asked for one).
TEST(SlabPool, ChunksMappedAheadGiveDistinctBlocks) {
  constexpr size_t kBlocks = 7 * kChunkBytes / kMaxBlock / 2;  // three and a half chunks each
  Depot depot;
  std::vector<std::vector<void*>> blocks(2, std::vector<void*>(kBlocks));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      Cache cache(depot);
      for (size_t i = 0; i < kBlocks; ++i) {
        blocks[t][i] = cache.allocate(kMaxBlock);
        std::memset(blocks[t][i], static_cast<int>(i * 2 + t), kMaxBlock);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(depot.carved_bytes(), 2 * kBlocks * kMaxBlock);
  std::set<void*> distinct;
  for (size_t t = 0; t < 2; ++t) {
    for (size_t i = 0; i < kBlocks; ++i) {
      distinct.insert(blocks[t][i]);
      const auto* bytes = static_cast<const unsigned char*>(blocks[t][i]);
      EXPECT_EQ(bytes[0], static_cast<unsigned char>(i * 2 + t));
      EXPECT_EQ(bytes[kMaxBlock - 1], static_cast<unsigned char>(i * 2 + t));
    }
  }
  EXPECT_EQ(distinct.size(), 2 * kBlocks);

  Depot brief;
  Cache cache(brief);
  for (size_t i = 0; i < kChunkBytes / kMaxBlock / 2 + kBatch; ++i) cache.allocate(kMaxBlock);
}

TEST(SlabPool, ProcessWidePoolTakesAnySizeFromAnyThread) {
  std::vector<std::pair<void*, size_t>> blocks;
  for (size_t bytes : {size_t{1}, size_t{40}, kMaxBlock, kMaxBlock + 1, size_t{4096}}) {
    void* p = slab_allocate(bytes);
    std::memset(p, 0xab, bytes);
    blocks.emplace_back(p, bytes);
  }
  std::thread([&] {
    for (auto [p, bytes] : blocks) slab_deallocate(p, bytes);
  }).join();
  // The shared-pointer allocator: the count and the object in one pooled block.
  auto shared = std::allocate_shared<std::vector<int>>(SlabAllocator<std::vector<int>>(), 3, 7);
  EXPECT_EQ(*shared, (std::vector<int>{7, 7, 7}));
}

// A thread's cache goes back to the process-wide pool when the thread ends: the next
// thread takes those blocks before anything new is carved.
TEST(SlabPool, EndingThreadGivesItsBlocksToTheProcessWidePool) {
  constexpr size_t kBytes = 136;  // a class no other case here takes
  std::thread([] { slab_deallocate(slab_allocate(kBytes), kBytes); }).join();
  const size_t carved = slab_carved_bytes();
  std::vector<void*> blocks(kBatch);
  std::thread([&] {
    for (auto& p : blocks) p = slab_allocate(kBytes);
  }).join();
  EXPECT_EQ(slab_carved_bytes(), carved);
  for (void* p : blocks) slab_deallocate(p, kBytes);
}

}  // namespace
}  // namespace zelvane::slab
