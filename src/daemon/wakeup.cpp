/*
 * Wakes a coroutine through a timer: notify() sets a flag and posts a cancel to the timer's
 * executor, and wait() sleeps on that timer until it is cancelled or expires. ShutdownSignal
 * builds on this by keeping weak references to Wakeups and notifying them once when it fires.
 */
#include "daemon/wakeup.h"

#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelvane::daemon {

void Wakeup::notify() {
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;  // a wake is on its way already
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> Wakeup::wait(asio::steady_timer::duration limit) {
  // Taking the flag here leaves its posted cancel queued, which can end a later wait early.
  if (pending_.exchange(false, std::memory_order_acq_rel)) co_return;
  if (limit == asio::steady_timer::duration::max()) timer_.expires_at(asio::steady_timer::time_point::max());
  else timer_.expires_after(limit);
  boost::system::error_code ignored;
  // A cancel completes the wait with an error, which is redirected so that a wake does not throw.
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  (void)pending_.exchange(false, std::memory_order_acq_rel);  // an RMW, so a racing notify is seen
}

void ShutdownSignal::fire() {
  std::vector<std::shared_ptr<Wakeup>> wake;
  {
    std::lock_guard lock(mu_);
    // Set under the lock that watch() also takes, so a new watcher is either in the list copied
    // here or sees the signal as fired.
    if (fired_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& [id, weak] : watchers_)
      if (auto w = weak.lock()) wake.push_back(std::move(w));
  }
  for (auto& w : wake) w->notify();
}

uint64_t ShutdownSignal::watch(std::shared_ptr<Wakeup> wakeup) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
    if (!fired()) {
      watchers_.emplace(id, wakeup);
      return id;
    }
  }
  wakeup->notify();
  return id;
}

void ShutdownSignal::forget(uint64_t id) {
  std::lock_guard lock(mu_);
  watchers_.erase(id);
}

asio::awaitable<void> ShutdownSignal::wait() {
  auto wakeup = std::make_shared<Wakeup>(co_await asio::this_coro::executor);
  ShutdownWatch watch(*this, wakeup);
  while (!fired()) co_await wakeup->wait();
}

}  // namespace zelvane::daemon
