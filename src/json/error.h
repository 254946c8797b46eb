// JsonError: the refusal every JSON record reader returns, with its fixed
// message texts and the helpers that word them. Plain values; any thread may
// build and copy them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelvane {

// A refusal of a JSON text or value. `line` 0 means no position: value-mode
// readers never set one; text-mode readers always do before returning.
struct JsonError {
  std::string message;
  uint64_t line = 0;    // counts from 1; advances at each LF byte
  uint64_t column = 0;  // bytes from the line's start up to the last byte examined

  bool has_position() const { return line != 0; }
  // "<message>", or "<message> at line <line> column <column>".
  std::string display() const;

  bool operator==(const JsonError&) const = default;
};

// The syntax texts, exactly as they are shown.
namespace json_text {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace json_text

// Descriptions of an unexpected value (the first `{}` of the invalid-type and
// invalid-value texts).
std::string describe_unsigned(uint64_t v);  // integer `5`
std::string describe_signed(int64_t v);     // integer `-1`
std::string describe_float(double v);       // floating point `1.0`
std::string describe_string(std::string_view s);  // string "a\nb"
std::string_view describe_bool(bool b);     // boolean `true`
inline constexpr std::string_view kDescribeNull = "null";
inline constexpr std::string_view kDescribeSequence = "sequence";
inline constexpr std::string_view kDescribeMap = "map";
inline constexpr std::string_view kDescribeUnitVariant = "unit variant";

// The shortest decimal text that reads back as `v`, in decimal notation for
// magnitudes from 1e-5 up to 1e16 (with ".0" when it has no fraction), else
// as <digits>e<exponent>.
std::string format_float_shortest(double v);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// "struct <name>" and "struct <name> with <n> element(s)".
std::string struct_text(std::string_view name);
std::string struct_len_text(std::string_view name, size_t fields);

// Refusals without a position (a text-mode reader adds it).
JsonError json_invalid_type(std::string_view unexpected, std::string_view expected);
JsonError json_invalid_value(std::string_view unexpected, std::string_view expected);
JsonError json_invalid_length(size_t length, std::string_view expected);
JsonError json_missing_field(std::string_view name);
JsonError json_duplicate_field(std::string_view name);
JsonError json_unknown_field(std::string_view key, std::span<const std::string_view> fields);
JsonError json_unknown_variant(std::string_view name, std::span<const std::string_view> variants);

}  // namespace zelvane
