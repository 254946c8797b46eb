// The coroutines' read-write lock; see async_rw_lock.h.
#include "client/async_rw_lock.h"

#include <memory>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace zelvane::client {

namespace asio = boost::asio;

std::vector<std::function<void()>> AsyncRwLock::grant_locked() {
  std::vector<std::function<void()>> woken;
  while (!waiters_.empty()) {
    Waiter& next = waiters_.front();
    if (next.write) {
      if (writer_ || readers_ > 0) break;
      writer_ = true;
    } else {
      if (writer_) break;
      ++readers_;
    }
    woken.push_back(std::move(next.wake));
    waiters_.pop_front();
    if (writer_) break;
  }
  return woken;
}

platform::Task<void> AsyncRwLock::acquire(bool write) {
  auto initiate = [this, write](auto handler) {
    using Handler = decltype(handler);
    std::unique_lock guard(mu_);
    const bool free_now = waiters_.empty() && !writer_ && (!write || readers_ == 0);
    auto shared = std::make_shared<Handler>(std::move(handler));
    std::function<void()> wake = [shared] {
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, std::move(*shared));
    };
    if (free_now) {
      if (write) writer_ = true;
      else ++readers_;
      guard.unlock();
      wake();
      return;
    }
    waiters_.push_back(Waiter{write, std::move(wake)});
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
}

platform::Task<void> AsyncRwLock::lock_shared() { co_await acquire(false); }
platform::Task<void> AsyncRwLock::lock() { co_await acquire(true); }

void AsyncRwLock::unlock_shared() {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard guard(mu_);
    --readers_;
    woken = grant_locked();
  }
  for (auto& wake : woken) wake();
}

void AsyncRwLock::unlock() {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard guard(mu_);
    writer_ = false;
    woken = grant_locked();
  }
  for (auto& wake : woken) wake();
}

}  // namespace zelvane::client
