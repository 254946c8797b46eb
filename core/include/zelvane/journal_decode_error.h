// JournalDecodeError: why the decoder refused a journal record payload, with
// the exact position and the fixed message text. A plain value; safe to copy
// between threads.
#pragma once

#include <cstdint>
#include <string>

namespace zelvane {

struct JournalDecodeError {
  enum class Kind {
    Truncated,       // `count` bytes were missing for a read at `offset`
    UnknownTag,      // tag or presence byte `tag` of field `what` at `offset`
    InvalidUtf8,     // the text whose length field starts at `offset`
    TrailingBytes,   // `count` bytes follow the record
    LengthTooLarge,  // a length or count field claimed `count`
  };

  Kind kind = Kind::Truncated;
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
  const char* what = "";  // one of the fixed words of format.h (UnknownTag only)
  std::uint8_t tag = 0;

  static JournalDecodeError truncated(std::uint64_t wanted, std::uint64_t offset) {
    return {Kind::Truncated, wanted, offset, "", 0};
  }
  static JournalDecodeError unknown_tag(const char* what, std::uint8_t tag, std::uint64_t offset) {
    return {Kind::UnknownTag, 0, offset, what, tag};
  }
  static JournalDecodeError invalid_utf8(std::uint64_t offset) {
    return {Kind::InvalidUtf8, 0, offset, "", 0};
  }
  static JournalDecodeError trailing_bytes(std::uint64_t count) {
    return {Kind::TrailingBytes, count, 0, "", 0};
  }
  static JournalDecodeError length_too_large(std::uint64_t claimed) {
    return {Kind::LengthTooLarge, claimed, 0, "", 0};
  }

  friend bool operator==(const JournalDecodeError& a, const JournalDecodeError& b);
};

// The refusal's fixed message, e.g. "the record is truncated: wanted 5 more
// byte(s) at offset 13".
std::string journal_decode_error_text(const JournalDecodeError& e);

}  // namespace zelvane
