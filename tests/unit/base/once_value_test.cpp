// The once-only cell: one initialiser run under concurrent first readers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/once_value.h"

namespace zelvane {
namespace {

TEST(OnceValue, InitialiserRunsOnceUnderConcurrency) {
  std::atomic<int> runs{0};
  OnceValue<int> cell([&] {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 42;
  });
  EXPECT_EQ(cell.peek(), nullptr);
  std::vector<std::thread> threads;
  std::vector<const int*> got(8);
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = &cell.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (const int* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(*got[0], 42);
  EXPECT_FALSE(cell.set(7));
  EXPECT_EQ(cell.get(), 42);
}

}  // namespace
}  // namespace zelvane
