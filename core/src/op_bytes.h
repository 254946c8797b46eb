// The canonical bytes of operations and optional texts, shared by the commit
// id hash and the journal record codec (the two must agree byte for byte).
// `Out` is any writer with write(const void*, size_t). Pure; any thread.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "zelvane/operation.h"

namespace zelvane::op_bytes {

inline constexpr uint8_t kPutTag = 1;
inline constexpr uint8_t kDeleteTag = 2;
inline constexpr uint8_t kEvictTag = 3;
// Every NaN is written as this one bit pattern.
inline constexpr uint32_t kCanonicalNan = 0x7FC00000u;

template <typename Out>
void put_u8(Out& out, uint8_t v) {
  out.write(&v, 1);
}

template <typename Out>
void put_u64(Out& out, uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  out.write(b, 8);
}

template <typename Out>
void put_f32(Out& out, float f) {
  uint32_t bits = std::isnan(f) ? kCanonicalNan : std::bit_cast<uint32_t>(f);
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
  out.write(b, 4);
}

// Length-prefixed text or bytes.
template <typename Out>
void put_text(Out& out, std::string_view s) {
  put_u64(out, s.size());
  out.write(s.data(), s.size());
}

template <typename Out>
void put_optional_text(Out& out, const std::optional<std::string>& s) {
  if (!s) {
    put_u8(out, 0);
    return;
  }
  put_u8(out, 1);
  put_text(out, *s);
}

template <typename Out>
void put_operation(Out& out, const Operation& op) {
  if (const auto* put = std::get_if<Operation::Put>(&op.body)) {
    put_u8(out, kPutTag);
    put_text(out, put->key);
    put_text(out, *put->value);
    if (put->embedding) {
      put_u8(out, 1);
      put_u64(out, put->embedding->size());
      for (float f : *put->embedding) put_f32(out, f);
    } else {
      put_u8(out, 0);
    }
    put_f32(out, put->importance);
    if (put->ttl_commits) {
      put_u8(out, 1);
      put_u64(out, *put->ttl_commits);
    } else {
      put_u8(out, 0);
    }
    put_u64(out, put->meta.size());
    for (const auto& [k, v] : put->meta) {
      put_text(out, k);
      put_text(out, v);
    }
  } else if (const auto* del = std::get_if<Operation::Delete>(&op.body)) {
    put_u8(out, kDeleteTag);
    put_text(out, del->key);
  } else {
    put_u8(out, kEvictTag);
    put_text(out, std::get<Operation::Evict>(op.body).key);
  }
}

// A writer that appends to a byte string.
struct StringOut {
  std::string& buf;
  void write(const void* p, size_t n) { buf.append(static_cast<const char*>(p), n); }
};

}  // namespace zelvane::op_bytes
