// A bound on how many tasks do one costly thing at once (the daemon reads at
// most a few large MCP bodies into values at a time): the others wait, first
// come first served. Any thread; a task waits on its own strand.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "platform/wakeup.h"

namespace zelvane::daemon {

class Admission {
 public:
  explicit Admission(size_t places) : free_(places) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // A held place; dropping it hands the place to the next waiter.
  class Place {
   public:
    explicit Place(Admission& owner) : owner_(&owner) {}
    Place(Place&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (owner_ != nullptr) owner_->leave();
    }

   private:
    Admission* owner_;
  };

  // Waits for a place. The Admission must outlive the place.
  boost::asio::awaitable<Place> enter();

 private:
  struct Waiter {
    std::shared_ptr<platform::Wakeup> wakeup;
    bool admitted = false;  // guarded by mu_
  };
  void leave();

  std::mutex mu_;
  size_t free_;                                   // guarded by mu_
  std::deque<std::shared_ptr<Waiter>> waiting_;  // guarded by mu_
};

}  // namespace zelvane::daemon
