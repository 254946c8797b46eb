// RecordWriter: appends the journal format's primitive fields (FORMAT.md) to
// one growing byte buffer. Used by the record encoder on the caller's thread;
// not shared between threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "journal/format.h"

namespace zelvane::journal_format {

class RecordWriter {
 public:
  // `out` must outlive this writer; bytes are appended after what it holds.
  explicit RecordWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void byte(std::uint8_t b) { out_.push_back(b); }

  void u32(std::uint32_t v) {
    std::uint8_t b[kU32Bytes];
    for (std::size_t i = 0; i < kU32Bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out_.insert(out_.end(), b, b + kU32Bytes);
  }

  void u64(std::uint64_t v) {
    std::uint8_t b[kU64Bytes];
    for (std::size_t i = 0; i < kU64Bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out_.insert(out_.end(), b, b + kU64Bytes);
  }

  void f32(float f) { u32(canonical_bits(f)); }

  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }

  // Length-prefixed text or byte string.
  void text(std::string_view s) {
    u64(s.size());
    raw(s.data(), s.size());
  }

  void optional_text(const std::optional<std::string>& s) {
    if (!s) {
      byte(kAbsent);
      return;
    }
    byte(kPresent);
    text(*s);
  }

  void optional_u64(const std::optional<std::uint64_t>& v) {
    if (!v) {
      byte(kAbsent);
      return;
    }
    byte(kPresent);
    u64(*v);
  }

  // The bits a float is written with: every NaN as kCanonicalNan.
  static std::uint32_t canonical_bits(float f) {
    if (std::isnan(f)) return kCanonicalNan;
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace zelvane::journal_format
