// The asynchronous runtime: one Boost.Asio io_context served by a few
// threads, a pool of threads for blocking store work, optionally a set of
// connection threads (each one io_context of its own, served by that thread
// alone), C++20 coroutines (`Task<T>`), and the fire-once shutdown signal of
// the process's servers.
// A Runtime is made by a command for its whole run and dropped at its end;
// every member may be called from any thread, the runtime's own included,
// except the destructor, which must not run on a runtime thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/wakeup.h"
#include "zelvane/result.h"

namespace zelvane::platform {

namespace asio = boost::asio;

// A coroutine of the runtime: `Task<int> f() { co_return 1; }`.
template <typename T>
using Task = asio::awaitable<T>;

// Fired at most once (a Ctrl-C, the daemon's shutdown route, an idle timeout, the end of a
// session); everything that waits on it wakes once. Thread-safe. Callbacks
// run on the firing thread, outside the signal's lock; they must be short.
class ShutdownSignal {
 public:
  ShutdownSignal() = default;
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // The first call wakes every waiter; later calls do nothing. Gives whether
  // this call was the one that fired.
  bool fire();
  bool fired() const { return fired_.load(std::memory_order_acquire); }

  // Runs `callback` once the signal fires: at once on this thread when it has
  // fired already. Gives an id for forget(), which drops a callback that has
  // not run yet (0 when it ran at once).
  uint64_t on_fire(std::function<void()> callback);
  void forget(uint64_t id);

  // Completes once the signal has fired (at once when it has), on the
  // awaiting coroutine's executor.
  Task<void> wait();

 private:
  mutable std::mutex mu_;
  std::atomic<bool> fired_{false};
  std::map<uint64_t, std::function<void()>> callbacks_;  // guarded by mu_, in the order given
  uint64_t next_id_ = 1;                                 // guarded by mu_
};

// Notifies `wakeup` when `signal` fires, for the life of a scope.
class ShutdownWatch {
 public:
  ShutdownWatch(ShutdownSignal& signal, const std::shared_ptr<Wakeup>& wakeup)
      : signal_(signal), id_(signal.on_fire([weak = std::weak_ptr<Wakeup>(wakeup)] {
          if (auto w = weak.lock()) w->notify();
        })) {}
  ~ShutdownWatch() { signal_.forget(id_); }
  ShutdownWatch(const ShutdownWatch&) = delete;
  ShutdownWatch& operator=(const ShutdownWatch&) = delete;

 private:
  ShutdownSignal& signal_;
  uint64_t id_;
};

class Runtime {
 public:
  // The io threads a server runtime gets when none is asked for: the
  // machine's cores, at least 2 and at most 4.
  static unsigned default_io_threads();

  // Starts a runtime: `io_threads` threads on the io_context (0 counts as 1,
  // as a client command's runtime has), `blocking_threads` for blocking
  // work (0: as many as io) and `connection_threads` connection threads.
  // Fails with "cannot start the async runtime: <the system's reason>" when
  // a thread cannot start; nothing is left running then.
  static Result<std::unique_ptr<Runtime>, std::string> start(unsigned io_threads, unsigned blocking_threads = 0,
                                                             unsigned connection_threads = 0);
  // Fires the shutdown signal, stops every io_context and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  ShutdownSignal& shutdown() { return shutdown_; }

  // Where a server puts its next connection: the connection threads' io
  // contexts in turn, or io() when the runtime has none. A connection
  // thread waits for its own sockets and runs their handlers itself, so
  // that an answer costs no wake-up of another thread.
  asio::io_context& connection_io();

  // Runs `work`, which must be brief (no wait on a peer, at most a short
  // wait on the disk), and resumes the caller with its value: on the calling
  // thread when that is a connection thread, which then serves its other
  // connections once `work` is done; elsewhere on the blocking pool, as
  // run_blocking. An exception thrown by `work` is rethrown in the caller.
  template <typename F>
  Task<std::invoke_result_t<F>> run_brief(F work) {
    if (on_connection_thread()) co_return work();
    co_return co_await run_blocking(std::move(work));
  }

  // Runs `work` on the blocking pool and resumes the caller on its own
  // executor with the value `work` returns. An exception thrown by `work`
  // is rethrown in the caller.
  template <typename F>
  Task<std::invoke_result_t<F>> run_blocking(F work) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      // Named, not a temporary: g++ 12 may destroy a temporary of a co_await
      // expression twice.
      auto job = [w = std::move(work)]() mutable -> Task<void> {
        w();
        co_return;
      };
      co_await asio::co_spawn(pool_.get_executor(), std::move(job), asio::use_awaitable);
    } else {
      // Asio hands a failed task's value over default-made; R need not be.
      auto job = [w = std::move(work)]() mutable -> Task<std::optional<R>> { co_return std::optional<R>(w()); };
      auto value = co_await asio::co_spawn(pool_.get_executor(), std::move(job), asio::use_awaitable);
      co_return std::move(*value);
    }
  }

  // Runs `task` on the io_context and blocks the calling thread (which must
  // not be one of the runtime's) until it ends; an exception that escapes
  // the task becomes the error text.
  template <typename T>
  Result<T, std::string> block_on(Task<T> task);
  Status<std::string> block_on(Task<void> task);

 private:
  // The io_context without its threads, and the blocking pool.
  explicit Runtime(unsigned blocking_threads);
  // True on a thread that serves one of the connection threads' contexts.
  static bool on_connection_thread();

  // One context per connection thread, each run by its thread alone; fixed
  // once started. They go last: a task left waiting on io_ or the pool when
  // the runtime ends may still own a connection's socket.
  std::vector<std::unique_ptr<asio::io_context>> connection_ios_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  ShutdownSignal shutdown_;
  std::vector<std::thread> threads_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> connection_work_;
  std::vector<std::thread> connection_threads_;
  std::atomic<size_t> next_connection_{0};
};

// The text of an exception that ended a task: its what(), or `unknown` for
// an exception of another type.
std::string exception_text(const std::exception_ptr& error,
                           std::string_view unknown = "a task ended with an unknown exception");

namespace detail {
// A one-shot hand-over from a task to the thread that waits for it.
template <typename T>
struct Handover {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<T> value;
  std::string error;
  bool failed = false;
};
}  // namespace detail

template <typename T>
Result<T, std::string> Runtime::block_on(Task<T> task) {
  auto handover = std::make_shared<detail::Handover<T>>();
  auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return std::optional<T>(co_await std::move(inner)); };
  asio::co_spawn(io_, wrapped(std::move(task)), [handover](std::exception_ptr error, std::optional<T> value) {
    std::lock_guard lock(handover->mu);
    if (error) {
      handover->failed = true;
      handover->error = exception_text(error);
    } else {
      handover->value = std::move(value);
    }
    handover->done = true;
    handover->cv.notify_all();
  });
  std::unique_lock lock(handover->mu);
  handover->cv.wait(lock, [&] { return handover->done; });
  if (handover->failed) return Err(std::move(handover->error));
  return std::move(*handover->value);
}

}  // namespace zelvane::platform
