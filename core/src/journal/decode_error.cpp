// Messages of the journal decoder's refusals.
#include <cstring>
#include <string>

#include "zelvane/journal_decode_error.h"

namespace zelvane {

bool operator==(const JournalDecodeError& a, const JournalDecodeError& b) {
  return a.kind == b.kind && a.count == b.count && a.offset == b.offset && a.tag == b.tag &&
         std::strcmp(a.what, b.what) == 0;
}

std::string journal_decode_error_text(const JournalDecodeError& e) {
  using K = JournalDecodeError::Kind;
  switch (e.kind) {
    case K::Truncated:
      return "the record is truncated: wanted " + std::to_string(e.count) +
             " more byte(s) at offset " + std::to_string(e.offset);
    case K::UnknownTag:
      return std::string("unknown ") + e.what + " tag " + std::to_string(e.tag) + " at offset " +
             std::to_string(e.offset);
    case K::InvalidUtf8:
      return "a string in the record is not valid UTF-8, at offset " + std::to_string(e.offset);
    case K::TrailingBytes:
      return std::to_string(e.count) + " byte(s) left over after the record";
    case K::LengthTooLarge:
      return "a length field claims " + std::to_string(e.count) +
             " items, which the record cannot hold";
  }
  return {};
}

}  // namespace zelvane
