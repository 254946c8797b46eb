// JsonError: the refusal every JSON record reader returns, with its fixed
// message texts and the helpers that word them. Plain values; any thread may
// build and copy them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/value_text.h"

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
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kValueLimit = "too many values";
}  // namespace json_text

// Refusals without a position (a text-mode reader adds it).
JsonError json_invalid_type(std::string_view unexpected, std::string_view expected);
JsonError json_invalid_value(std::string_view unexpected, std::string_view expected);
JsonError json_invalid_length(size_t length, std::string_view expected);
JsonError json_missing_field(std::string_view name);
JsonError json_duplicate_field(std::string_view name);
JsonError json_unknown_field(std::string_view key, std::span<const std::string_view> fields);
JsonError json_unknown_variant(std::string_view name, std::span<const std::string_view> variants);

}  // namespace zelvane
