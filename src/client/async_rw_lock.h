// A read-write lock for coroutines: a task that cannot have the lock at once
// is suspended (its thread goes on serving other tasks) and resumed on its own
// executor once the lock is granted to it. Waiters are served first come,
// first served: a waiting writer holds back readers that come after it.
// Any task on any thread may lock and unlock; the guard mutex is held only to
// change the counts, never across a wait.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <deque>
#include <functional>
#include <mutex>

#include "platform/runtime.h"

namespace zelvane::client {

class AsyncRwLock {
 public:
  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  platform::Task<void> lock_shared();
  void unlock_shared();
  platform::Task<void> lock();
  void unlock();

 private:
  struct Waiter {
    bool write = false;
    std::function<void()> wake;  // resumes the waiting task on its executor
  };

  platform::Task<void> acquire(bool write);
  // Grants the lock to the waiters at the front that may have it now; gives
  // their wake-ups, to be run outside the guard.
  std::vector<std::function<void()>> grant_locked();

  std::mutex mu_;
  size_t readers_ = 0;          // guarded by mu_
  bool writer_ = false;         // guarded by mu_
  std::deque<Waiter> waiters_;  // guarded by mu_
};

// Releases a lock held for reading (Write false) or for writing when it goes
// out of scope.
template <bool Write>
class HeldRwLock {
 public:
  explicit HeldRwLock(AsyncRwLock& lock) : lock_(&lock) {}
  ~HeldRwLock() {
    if constexpr (Write) lock_->unlock();
    else lock_->unlock_shared();
  }
  HeldRwLock(const HeldRwLock&) = delete;
  HeldRwLock& operator=(const HeldRwLock&) = delete;

 private:
  AsyncRwLock* lock_;
};
using SharedLockGuard = HeldRwLock<false>;
using WriteLockGuard = HeldRwLock<true>;

}  // namespace zelvane::client
