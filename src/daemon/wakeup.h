// Waking a coroutine from any thread, and the daemon's shutdown signal that
// fires once and is never reset. A Wakeup belongs to one coroutine, which
// waits on it from its strand; notify() and ShutdownSignal::fire() may be
// called from any thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zelvane::daemon {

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

// Fired once by /shutdown or the idle watchdog; the accept loop, the saver
// and every event stream wait on it.
class ShutdownSignal {
 public:
  ShutdownSignal() = default;
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // The first call fires it and wakes every waiter; later calls change nothing.
  void fire();
  bool fired() const { return fired_.load(std::memory_order_acquire); }

  // Registers `wakeup` to be notified when the signal fires (at once when it
  // has fired). The id forgets it again.
  uint64_t watch(std::shared_ptr<Wakeup> wakeup);
  void forget(uint64_t id);

  // Waits on the caller's strand until the signal has fired.
  asio::awaitable<void> wait();

 private:
  std::atomic<bool> fired_{false};
  std::mutex mu_;  // guards watchers_ and next_id_
  std::map<uint64_t, std::weak_ptr<Wakeup>> watchers_;
  uint64_t next_id_ = 1;
};

// Keeps a Wakeup registered with a signal for the life of a scope.
class ShutdownWatch {
 public:
  ShutdownWatch(ShutdownSignal& signal, std::shared_ptr<Wakeup> wakeup)
      : signal_(signal), id_(signal.watch(std::move(wakeup))) {}
  ~ShutdownWatch() { signal_.forget(id_); }
  ShutdownWatch(const ShutdownWatch&) = delete;
  ShutdownWatch& operator=(const ShutdownWatch&) = delete;

 private:
  ShutdownSignal& signal_;
  uint64_t id_;
};

}  // namespace zelvane::daemon
