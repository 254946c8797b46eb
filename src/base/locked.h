// Locked<T>: a value behind its own mutex, for a field that several threads
// read and replace. get() copies the value out, set() puts a new one in and
// with() runs a short function on it; each holds the lock for that step only.
// Any thread; never call back into the same Locked from with()'s function.
#pragma once

#include <mutex>
#include <utility>

namespace zelvane {

template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  // The old value is released after the lock is.
  void set(T value) {
    {
      std::lock_guard lock(mu_);
      std::swap(value_, value);
    }
  }

  // f(value&) under the lock; gives f's result by value.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_;
};

}  // namespace zelvane
