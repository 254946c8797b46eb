// OnceValue: a process-wide cell filled once, on first use, and then shared
// read-only. Any thread may read or set it at any time; concurrent first
// readers run the initialiser once and the others wait for its result.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace zelvane {

template <typename T>
class OnceValue {
 public:
  // `init` computes the value on first use; it must not read its own cell.
  explicit OnceValue(std::function<T()> init = {}) : init_(std::move(init)) {}
  OnceValue(const OnceValue&) = delete;
  OnceValue& operator=(const OnceValue&) = delete;

  // The value, computing it first when the cell is empty. A cell without an
  // initialiser must have been set before.
  const T& get() {
    std::call_once(flag_, [this] { fill(init_()); });
    return *value_;
  }

  // Stores `value` when the cell is empty; otherwise leaves the stored value.
  // Returns whether this call filled the cell.
  bool set(T value) {
    bool filled = false;
    std::call_once(flag_, [&] {
      fill(std::move(value));
      filled = true;
    });
    return filled;
  }

  // The value when the cell is full, else nullptr; never computes it.
  const T* peek() const { return full_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  void fill(T value) {
    value_.emplace(std::move(value));
    full_.store(true, std::memory_order_release);
  }

  std::function<T()> init_;
  std::once_flag flag_;
  std::optional<T> value_;  // written once, under flag_, before full_ is set
  std::atomic<bool> full_{false};
};

}  // namespace zelvane
