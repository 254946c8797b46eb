// The search's worker threads: each slot runs at most once, the caller's
// call returns only after every call that started, failures come back to the
// caller, callers at once share the workers without waiting on each other,
// and a forked child (which has none of its parent's workers) still finishes.
#include "search_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zelvane {
namespace {

// Claims `tasks` tasks from a counter, like the scan's blocks; records which
// slots ran, how many calls are running, and the tasks done.
struct Tasks final : ScanWork {
  explicit Tasks(unsigned helpers, size_t tasks) : runs(helpers + 1), tasks(tasks) {}

  void operator()(unsigned slot) override {
    ++runs.at(slot);
    ++inside;
    for (size_t t; (t = next.fetch_add(1)) < tasks;) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      done += t + 1;
    }
    if (slot == throw_on) {
      --inside;
      throw std::runtime_error("slot failed");
    }
    --inside;
  }

  std::vector<std::atomic<int>> runs;
  size_t tasks;
  std::atomic<size_t> next{0}, done{0};
  std::atomic<int> inside{0};
  unsigned throw_on = ~0u;
};

size_t sum_to(size_t n) { return n * (n + 1) / 2; }

TEST(SearchPool, EachSlotRunsAtMostOnceAndAllHaveReturned) {
  for (unsigned helpers : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(helpers);
    for (int round = 0; round < 20; ++round) {
      Tasks work(helpers, 40);
      run_with_helpers(helpers, work);
      EXPECT_EQ(work.inside.load(), 0);
      EXPECT_EQ(work.runs[0].load(), 1);
      for (unsigned s = 1; s <= helpers; ++s) EXPECT_LE(work.runs[s].load(), 1);
      EXPECT_EQ(work.done.load(), sum_to(40));
    }
  }
}

TEST(SearchPool, AFailureComesBackToTheCaller) {
  Tasks on_caller(4, 20);
  on_caller.throw_on = 0;
  EXPECT_THROW(run_with_helpers(4, on_caller), std::runtime_error);
  EXPECT_EQ(on_caller.inside.load(), 0);
  EXPECT_EQ(on_caller.done.load(), sum_to(20));

  // A helper's failure, when some helper joins at all.
  for (int round = 0; round < 50; ++round) {
    Tasks on_helper(2, 200);
    on_helper.throw_on = 1;
    try {
      run_with_helpers(2, on_helper);
      EXPECT_EQ(on_helper.runs[1].load(), 0);  // no helper took slot 1
    } catch (const std::runtime_error&) {
      EXPECT_EQ(on_helper.runs[1].load(), 1);
    }
    EXPECT_EQ(on_helper.inside.load(), 0);
    EXPECT_EQ(on_helper.done.load(), sum_to(200));
  }
}

TEST(SearchPool, CallersAtOnceEachFinishTheirOwnWork) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 6; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        const size_t tasks = 10 + static_cast<size_t>(c) * 7;
        Tasks work(5, tasks);
        run_with_helpers(5, work);
        if (work.done.load() != sum_to(tasks) || work.inside.load() != 0) ++wrong;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SearchPool, AForkedChildFinishesItsWork) {
  Tasks warm(4, 20);
  run_with_helpers(4, warm);  // the parent's workers are started and spinning
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);  // a hang fails the test instead of stalling it
    Tasks work(4, 40);
    run_with_helpers(4, work);
    ::_exit(work.done.load() == sum_to(40) && work.inside.load() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zelvane
