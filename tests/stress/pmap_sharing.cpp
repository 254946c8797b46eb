// Versions of one PMap shared across threads: a writer publishes new versions while
// readers copy, walk, diff, derive and drop them. Run under the thread sanitizer; the
// node counts are the only shared mutable state.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelvane/pmap.h"

namespace {

using zelvane::PMap;
using Value = std::shared_ptr<const std::string>;

std::string key_of(int i) { return "key" + std::to_string(i); }

TEST(PMapSharing, VersionsAreReadAndDroppedFromManyThreads) {
  constexpr int kKeys = 2000;
  constexpr int kWrites = 60000;
  constexpr int kReaders = 4;

  std::mutex mu;
  PMap<Value> published;  // guarded by mu; readers copy it out and use the copy freely
  std::atomic<bool> done{false};
  std::atomic<long> checks{0};

  std::thread writer([&] {
    PMap<Value> map;
    for (int i = 0; i < kWrites; ++i) {
      int k = (i * 7919) % kKeys;
      if (i % 5 == 4) {
        map = map.erase(key_of(k));
      } else {
        map = map.insert(key_of(k), std::make_shared<const std::string>(key_of(k)));
      }
      std::lock_guard<std::mutex> lock(mu);
      published = map;
    }
    done = true;
  });

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      PMap<Value> previous;
      int round = 0;
      while (!done.load()) {
        PMap<Value> now;
        {
          std::lock_guard<std::mutex> lock(mu);
          now = published;
        }
        size_t count = 0;
        now.for_each([&](std::string_view key, const Value& v) {
          EXPECT_EQ(key, *v);
          ++count;
        });
        EXPECT_EQ(count, now.size());
        now.diff(previous, [&](std::string_view key, const Value* mine, const Value* other) {
          if (mine) {
            EXPECT_EQ(key, **mine);
          }
          if (other) {
            EXPECT_EQ(key, **other);
          }
        });
        // Derive private versions from the shared one; they and the shared one must not
        // disturb each other.
        const std::string own = "reader" + std::to_string(r);
        PMap<Value> mine = now.insert(own, std::make_shared<const std::string>(own)).erase(key_of(round % kKeys));
        EXPECT_TRUE(mine.valid());
        EXPECT_TRUE(now.valid());
        previous = (round % 3 == 0) ? mine : now;
        ++round;
        checks.fetch_add(1);
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_GT(checks.load(), 0);
}

}  // namespace
