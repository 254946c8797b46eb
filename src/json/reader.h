// JsonReader: the text-mode cursor over one JSON text. It walks the bytes
// once, front to back, builds no tree, and words every refusal with its line
// and column. One reader belongs to one read on one thread; it keeps no state
// between records beyond what a single read needs.
//
// How a record reader is written with it (see json/record.h and
// json/fields.h):
//   struct Thing { uint32_t a = 0; std::optional<std::string> b; };
//   constexpr JsonField<Thing> kThingFields[] = {
//       {"a", json_member<&Thing::a, &read_json_u32>, JsonAbsent::kRequired, JsonAbsent::kRequired},
//       {"b", json_member<&Thing::b, &read_json_optional<&read_json_string>>,
//        JsonAbsent::kDefault, JsonAbsent::kDefault},
//   };
//   constexpr JsonRecordShape<Thing> kThingShape{"Thing", kThingFields};
//   Result<Thing, JsonError> read_thing(JsonReader& r) { return read_json_struct(r, kThingShape); }
//   // a whole text:  read_json_record<Thing>(text, &read_thing)
// A reader function takes the JsonReader positioned before a value (white
// space allowed first), leaves it just after the value, and returns the value
// or a JsonError. An error may leave its position unset (json_invalid_type
// and the like); the enclosing array or object reader stamps it, so a record
// reader returns those errors unchanged. Enumerations in their two forms go
// through read_json_enum (json/record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.h"
#include "zelvane/result.h"

namespace zelvane {

// One JSON number as the text wrote it: an integer without a minus sign is
// unsigned, one with a minus sign is negative; a fraction, an exponent, an
// integer beyond 64 bits and "-0" are floats.
struct JsonNumber {
  enum class Kind : uint8_t { kUnsigned, kNegative, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string describe() const;
};

class JsonReader {
 public:
  static constexpr int kNestingBudget = 128;

  // `text` must outlive this reader.
  explicit JsonReader(std::string_view text) : text_(text) {}
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // ---- cursor ---------------------------------------------------------------
  // Skips space, tab, LF and CR; returns the next byte, or -1 at the end.
  int peek_after_whitespace() {
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return -1;
  }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }
  size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  // ---- positions --------------------------------------------------------------
  // A refusal about the byte being looked at (at the end: the last byte).
  JsonError peek_error(std::string_view message) const;
  // A refusal at the last byte consumed.
  JsonError error(std::string_view message) const;
  // Gives `e` the position of the last byte consumed when it has none.
  JsonError fix_position(JsonError e) const;

  // ---- nesting ----------------------------------------------------------------
  // At a `[` or `{` (not yet consumed): spends one level of the budget and
  // consumes the bracket, or refuses with "recursion limit exceeded".
  Status<JsonError> enter();
  void leave() { ++depth_; }

  // ---- scalars ---------------------------------------------------------------
  // After the opening quote: reads the rest of a string, unescaped and checked
  // as UTF-8. The view points into the text or into the scratch buffer and is
  // valid until the next string is read.
  Result<std::string_view, JsonError> parse_string();
  // After the first letter of null/true/false: the remaining letters.
  Status<JsonError> parse_ident(std::string_view rest);
  // At a digit, or just after a `-` (positive false).
  Result<JsonNumber, JsonError> parse_number(bool positive);
  // Describes the value ahead (reading scalars whole, brackets not at all)
  // and returns "invalid type: <it>, expected <expected>" at the value's last
  // byte, or the syntax error met while reading it.
  JsonError peek_invalid_type(std::string_view expected);
  // Skips one well-formed value of any depth (the budget is not used).
  Status<JsonError> skip_value();

  // ---- containers --------------------------------------------------------------
  // Inside an array: is there another element? Handles the commas.
  Result<bool, JsonError> seq_has_next(bool& first);
  // After the elements: requires `]`.
  Status<JsonError> seq_end();
  // Inside an object: reads the next key, or returns false at `}` (not consumed).
  Result<bool, JsonError> map_next_key(bool& first, std::string_view& key);
  Status<JsonError> map_colon();
  // After the members: requires `}`.
  Status<JsonError> map_end();

  // Readers of a whole array or object call these when the contents failed:
  // they finish the container as far as it goes and stamp a position-less
  // error with the position reached.
  JsonError fail_seq(JsonError e) {
    (void)seq_end();
    return fix_position(std::move(e));
  }
  JsonError fail_map(JsonError e) {
    (void)map_end();
    return fix_position(std::move(e));
  }

 private:
  JsonError error_at(std::string_view message, size_t count) const;
  Status<JsonError> parse_escape();
  Status<JsonError> parse_unicode_escape();
  Result<uint16_t, JsonError> decode_hex_escape();
  Status<JsonError> skip_string();
  Status<JsonError> skip_number();
  Result<double, JsonError> finish_float(size_t start, bool positive);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = kNestingBudget;
  std::string scratch_;
};

}  // namespace zelvane
