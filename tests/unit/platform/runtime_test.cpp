// The asynchronous runtime: tasks, the blocking pool and the shutdown signal.
#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace zelvane::platform {
namespace {

TEST(Runtime, BlockOnGivesTheTaskValue) {
  auto rt_owner = Runtime::start(2).value();
  Runtime& rt = *rt_owner;
  auto v = rt.block_on([]() -> Task<int> { co_return 41 + 1; }());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 42);
}

TEST(Runtime, AnExceptionThatEscapesATaskBecomesItsErrorText) {
  auto rt_owner = Runtime::start(1).value();
  Runtime& rt = *rt_owner;
  auto v = rt.block_on([]() -> Task<int> {
    throw std::runtime_error("the store went away");
    co_return 0;
  }());
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "the store went away");
}

TEST(Runtime, BlockingWorkRunsOffTheIoThreadsAndResumesOnThem) {
  auto rt_owner = Runtime::start(1, 1).value();
  Runtime& rt = *rt_owner;
  auto ids = rt.block_on([&rt]() -> Task<std::pair<bool, bool>> {
    auto io_thread = std::this_thread::get_id();
    auto worker = co_await rt.run_blocking([] { return std::this_thread::get_id(); });
    co_return std::pair{worker != io_thread, std::this_thread::get_id() == io_thread};
  }());
  ASSERT_TRUE(ids.ok());
  EXPECT_TRUE(ids->first);
  EXPECT_TRUE(ids->second);
}

// Whether brief work started from a task on `where` ran on the task's own thread.
bool brief_work_runs_in_place(Runtime& rt, boost::asio::io_context& where) {
  std::promise<bool> same;
  auto task = [&rt]() -> Task<bool> {
    const auto here = std::this_thread::get_id();
    const auto ran = co_await rt.run_brief([] { return std::this_thread::get_id(); });
    co_return ran == here && std::this_thread::get_id() == here;
  };
  boost::asio::co_spawn(where, task(), [&](std::exception_ptr, bool value) { same.set_value(value); });
  return same.get_future().get();
}

// Connections go to the connection threads in turn, and brief work runs in
// place there; on the io_context's own threads it goes to the blocking pool.
TEST(Runtime, BriefWorkRunsInPlaceOnlyOnAConnectionThread) {
  auto rt_owner = Runtime::start(1, 1, 2).value();
  Runtime& rt = *rt_owner;
  boost::asio::io_context& first = rt.connection_io();
  boost::asio::io_context& second = rt.connection_io();
  EXPECT_NE(&first, &second);
  EXPECT_NE(&first, &rt.io());
  EXPECT_NE(&second, &rt.io());
  EXPECT_EQ(&rt.connection_io(), &first);
  EXPECT_TRUE(brief_work_runs_in_place(rt, first));
  EXPECT_TRUE(brief_work_runs_in_place(rt, second));
  EXPECT_FALSE(brief_work_runs_in_place(rt, rt.io()));

  auto plain = Runtime::start(1, 1).value();
  EXPECT_EQ(&plain->connection_io(), &plain->io());
  EXPECT_FALSE(brief_work_runs_in_place(*plain, plain->connection_io()));
}

// A connection's task that waits on the pool when the runtime ends is
// dropped with the runtime; what it holds of its own context goes cleanly.
TEST(Runtime, DroppingItWhileAConnectionWaitsOnThePoolEndsCleanly) {
  auto rt = Runtime::start(1, 1, 1).value();
  Runtime* runtime = rt.get();
  std::promise<void> started;
  boost::asio::co_spawn(rt->connection_io(), [runtime, &started]() -> Task<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    co_await runtime->run_blocking([&started] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    timer.expires_after(std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }, boost::asio::detached);
  started.get_future().wait();
  rt.reset();
  SUCCEED();
}

// Results are values without a default (Result<T, E> among them).
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(Runtime, ValuesWithoutADefaultPassThroughBothWays) {
  auto rt_owner = Runtime::start(1, 1).value();
  Runtime& rt = *rt_owner;
  auto v = rt.block_on([&rt]() -> Task<NoDefault> {
    NoDefault n = co_await rt.run_blocking([] { return NoDefault(7); });
    co_return NoDefault(n.value * 6);
  }());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->value, 42);
}

TEST(ShutdownSignal, FiresOnceAndWakesEveryWaiter) {
  auto rt_owner = Runtime::start(2).value();
  Runtime& rt = *rt_owner;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i) {
    boost::asio::co_spawn(rt.io(), [&]() -> Task<void> {
      co_await rt.shutdown().wait();
      ++woken;
    }, boost::asio::detached);
  }
  int callbacks = 0;
  rt.shutdown().on_fire([&] { ++callbacks; });
  // A callback forgotten before the signal fires never runs.
  rt.shutdown().forget(rt.shutdown().on_fire([&] { callbacks += 100; }));
  EXPECT_TRUE(rt.shutdown().fire());
  EXPECT_FALSE(rt.shutdown().fire());
  for (int i = 0; i < 200 && woken.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(callbacks, 1);
  // A waiter that comes after the signal fired is not kept waiting.
  auto late = rt.block_on([&]() -> Task<bool> {
    co_await rt.shutdown().wait();
    co_return true;
  }());
  ASSERT_TRUE(late.ok());
  bool ran_at_once = false;
  EXPECT_EQ(rt.shutdown().on_fire([&] { ran_at_once = true; }), 0u);
  EXPECT_TRUE(ran_at_once);
}

TEST(Runtime, DroppingItWithAWaitingTaskEndsCleanly) {
  auto rt = Runtime::start(2).value();
  // The task may first run while the runtime is being destroyed, when `rt`
  // already holds null: it reaches the runtime through its own pointer.
  Runtime* runtime = rt.get();
  std::atomic<bool> resumed{false};
  boost::asio::co_spawn(rt->io(), [runtime, &resumed]() -> Task<void> {
    co_await runtime->shutdown().wait();
    resumed = true;
  }, boost::asio::detached);
  rt.reset();
  SUCCEED();
}

// A runtime that cannot have its threads is a failure to show, not an
// exception: in a child whose threads would each need a 1 TiB stack, start
// gives the text and leaves nothing running.
TEST(Runtime, AThreadThatCannotStartIsAFailureValue) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{1} << 40);
    if (pthread_setattr_default_np(&attr) != 0) ::_exit(3);
    auto started = Runtime::start(2, 2);
    if (started) ::_exit(1);
    ::_exit(started.error().starts_with("cannot start the async runtime: ") ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zelvane::platform
