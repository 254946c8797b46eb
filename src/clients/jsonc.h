// Reading JSON and JSONC text with byte positions: blanks (space, tab, CR, LF
// and comments), values, objects with the offsets of every member, strings
// decoded; the JSONC-to-JSON strip and the indentation of a line. Nothing is
// built but member keys and offsets, so a caller can splice the text in place.
// Comments and trailing commas are always accepted. Pure; any thread; a
// reader belongs to one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zelvane/result.h"

namespace zelvane::clients {

// Every refusal reads "this file is not valid JSON, so Zelvane will not touch
// it: {reason} at byte {offset}".
std::string jsonc_refusal(std::string_view reason, size_t offset);

// Arrays and objects nest at most this deep.
inline constexpr size_t kJsoncMaxDepth = 256;

// A byte range [start, end).
struct ValueSpan {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const ValueSpan&) const = default;
};

struct ObjectMember {
  std::string key;  // decoded
  size_t key_pos = 0;  // the key's opening quote
  size_t value_start = 0;
  size_t value_end = 0;
};

struct ObjectScan {
  bool trailing_comma = false;
  size_t comma = 0;  // meaningful only with trailing_comma
  std::vector<ObjectMember> members;  // text order; duplicates kept
  size_t open = 0;   // the `{`
  size_t close = 0;  // the `}`
};

// A cursor over one text. `text` must outlive the reader.
class JsoncReader {
 public:
  explicit JsoncReader(std::string_view text) : text_(text) {}

  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The byte at the position; call only when not at_end().
  char peek() const { return text_[pos_]; }

  Status<std::string> skip_blank();
  Result<ValueSpan, std::string> scan_value();
  // At `{`; leaves the position just past `}`.
  Result<ObjectScan, std::string> scan_object();
  // At `"`; leaves the position just past the closing quote.
  Result<std::string, std::string> scan_string();

 private:
  std::string refuse(std::string_view reason) const { return jsonc_refusal(reason, pos_); }
  Status<std::string> enter();  // one level deeper, or the nesting refusal

  std::string_view text_;
  size_t pos_ = 0;
  size_t depth_ = 0;
};

// Plain JSON for the JSON reader: no byte-order mark at its start, no
// comments, no blanks outside strings, no trailing commas.
Result<std::string, std::string> strip_jsonc(std::string_view text);

// The spaces and tabs at the start of the line holding `offset`, up to the
// first other byte or the offset.
std::string line_indent(std::string_view text, size_t offset);

}  // namespace zelvane::clients
