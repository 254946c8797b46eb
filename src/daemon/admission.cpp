// Waiting for one of a few places; see admission.h.
#include "daemon/admission.h"

#include <boost/asio/this_coro.hpp>

namespace zelvane::daemon {

boost::asio::awaitable<Admission::Place> Admission::enter() {
  auto strand = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mu_);
    if (free_ > 0) {
      --free_;
      co_return Place(*this);
    }
    waiter = std::make_shared<Waiter>();
    waiter->wakeup = std::make_shared<platform::Wakeup>(strand);
    waiting_.push_back(waiter);
  }
  for (;;) {
    co_await waiter->wakeup->wait();
    std::lock_guard lock(mu_);
    if (waiter->admitted) co_return Place(*this);
  }
}

void Admission::leave() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
    next->admitted = true;  // the place passes straight to it
  }
  next->wakeup->notify();
}

}  // namespace zelvane::daemon
