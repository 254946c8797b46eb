// Result<T, E>: a value or an error, the way every layer of Zelvane reports
// failure. Errors are values; exceptions never cross a layer boundary.
// A Result is a plain value type: safe to move between threads, not to share
// mutably.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelvane {

// Wraps an error so that Result<T, E> can be built from it even when T and E
// are the same type: `return Err(StoreError::...);`
template <typename E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <typename E>
Err(E) -> Err<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> err) : v_(std::in_place_index<1>, E(std::move(err.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Accessors abort on misuse: reading the value of an error is a bug.
  T& value() & { check(true); return std::get<0>(v_); }
  const T& value() const& { check(true); return std::get<0>(v_); }
  T&& value() && { check(true); return std::get<0>(std::move(v_)); }
  E& error() & { check(false); return std::get<1>(v_); }
  const E& error() const& { check(false); return std::get<1>(v_); }
  E&& error() && { check(false); return std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  template <typename U>
  T value_or(U&& fallback) const& { return ok() ? std::get<0>(v_) : T(std::forward<U>(fallback)); }

 private:
  void check(bool want_value) const {
    if (ok() != want_value) std::abort();
  }
  std::variant<T, E> v_;
};

// Result of an operation that yields nothing but may fail.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> err) : err_(E(std::move(err.error))), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { if (!failed_) std::abort(); return err_; }
  E&& error() && { if (!failed_) std::abort(); return std::move(err_); }

 private:
  E err_{};
  bool failed_ = false;
};

template <typename E>
using Status = Result<void, E>;

}  // namespace zelvane

// Propagates the error of an expression that yields a Result.
#define ZELVANE_TRY(expr)                                      \
  do {                                                         \
    auto&& zelvane_try_result_ = (expr);                       \
    if (!zelvane_try_result_.ok())                             \
      return ::zelvane::Err(std::move(zelvane_try_result_).error()); \
  } while (0)
