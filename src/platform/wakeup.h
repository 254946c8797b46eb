// Waking a coroutine from any thread. A Wakeup belongs to one coroutine,
// which waits on it from its strand; notify() may be called from any thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zelvane::platform {

namespace asio = boost::asio;

// A wake-up call for one waiting coroutine. notify() before wait() is kept,
// so a waiter that checks its condition after arming never misses one; a
// wake may also come without a cause, so waiters check their condition in a
// loop. `executor` must be the waiting coroutine's strand.
class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  explicit Wakeup(asio::any_io_executor executor) : timer_(std::move(executor)) {}
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void notify();
  // Returns once notify() was called since the last wait (at once when it
  // was), or when the timer's deadline `limit` passes.
  asio::awaitable<void> wait(asio::steady_timer::duration limit = asio::steady_timer::duration::max());

 private:
  asio::steady_timer timer_;  // only touched on its strand
  std::atomic<bool> pending_{false};
};

}  // namespace zelvane::platform
