// RecordReader: reads the journal format's primitive fields (FORMAT.md) from
// one payload buffer, refusing torn or hostile bytes with the exact kind,
// count and offset. Never reads outside the buffer and never trusts a length
// field before comparing it with the bytes that remain. One reader per
// decode, on the caller's thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "journal/format.h"
#include "zelvane/journal_decode_error.h"
#include "zelvane/result.h"
#include "zelvane/utf8.h"

namespace zelvane::journal_format {

template <typename T>
using Decoded = Result<T, JournalDecodeError>;

class RecordReader {
 public:
  // `data` must outlive this reader and every view it hands out.
  explicit RecordReader(std::span<const std::uint8_t> data) : data_(data) {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  Decoded<std::uint8_t> byte() {
    if (remaining() < 1) return Err(JournalDecodeError::truncated(1, pos_));
    return data_[pos_++];
  }

  Decoded<std::uint32_t> u32() {
    if (auto e = need(kU32Bytes)) return Err(*e);
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < kU32Bytes; ++i) v |= std::uint32_t{data_[pos_ + i]} << (8 * i);
    pos_ += kU32Bytes;
    return v;
  }

  Decoded<std::uint64_t> u64() {
    if (auto e = need(kU64Bytes)) return Err(*e);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < kU64Bytes; ++i) v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
    pos_ += kU64Bytes;
    return v;
  }

  Decoded<float> f32() {
    auto bits = u32();
    if (!bits) return Err(bits.error());
    float f;
    std::uint32_t b = *bits;
    std::memcpy(&f, &b, sizeof f);
    return f;
  }

  // The next `n` bytes, copied into `out`.
  Decoded<bool> fixed(void* out, std::size_t n) {
    if (auto e = need(n)) return Err(*e);
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }

  // A length-prefixed byte string, as a view into the buffer.
  Decoded<std::string_view> bytes() {
    auto len = u64();
    if (!len) return Err(len.error());
    if (*len > remaining()) return Err(JournalDecodeError::length_too_large(*len));
    std::string_view v(reinterpret_cast<const char*>(data_.data() + pos_), *len);
    pos_ += *len;
    return v;
  }

  // A length-prefixed UTF-8 text; a bad one is reported at its length field.
  Decoded<std::string_view> text() {
    std::size_t at = pos_;
    auto v = bytes();
    if (!v) return v;
    if (!is_valid_utf8(*v)) return Err(JournalDecodeError::invalid_utf8(at));
    return v;
  }

  // A list count; refused when it exceeds the bytes that remain after it.
  Decoded<std::uint64_t> count() {
    auto c = u64();
    if (!c) return c;
    if (*c > remaining()) return Err(JournalDecodeError::length_too_large(*c));
    return c;
  }

  // A presence byte: false for 0, true for 1; any other value is refused as
  // an unknown `what` tag at the position just after it.
  Decoded<bool> presence(const char* what) {
    auto b = byte();
    if (!b) return Err(b.error());
    if (*b == kAbsent) return false;
    if (*b == kPresent) return true;
    return Err(JournalDecodeError::unknown_tag(what, *b, pos_));
  }

  // Succeeds when the whole buffer has been read.
  Decoded<bool> finish() const {
    if (pos_ != data_.size()) return Err(JournalDecodeError::trailing_bytes(data_.size() - pos_));
    return true;
  }

 private:
  // The error of a fixed-width read of `n` bytes at the current position.
  const JournalDecodeError* need(std::size_t n) {
    if (remaining() >= n) return nullptr;
    err_ = JournalDecodeError::truncated(n - remaining(), pos_);
    return &err_;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  JournalDecodeError err_;
};

}  // namespace zelvane::journal_format
