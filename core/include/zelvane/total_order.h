// The IEEE 754 total order of floats as integer keys, so that every sort of
// scores is a strict total order (NaNs included: -NaN first, then -inf ...
// -0.0, +0.0 ... +inf, then +NaN). Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelvane {

// A signed key whose integer order is the total order of the float `f`.
inline std::int32_t total_order_key(float f) {
  std::int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Negative floats have the sign bit set; flipping their other bits reverses
  // their order, which makes the signed integer order match.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline std::int64_t total_order_key(double d) {
  std::int64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace zelvane
