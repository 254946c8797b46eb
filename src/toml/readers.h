// The reading rules shared by every TOML document of the program: field readers
// for each field kind, enumerations, free tables and any values (the record
// reader built from them is toml/record.h). Each reader takes one node of
// a parsed tree and returns the value or the first TomlReadError; none keeps
// state, so any thread may read its own trees.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toml/read_error.h"
#include "toml/tree.h"
#include "zelvane/result.h"

namespace zelvane::toml {

template <typename T>
using TomlResult = Result<T, TomlReadError>;
using TomlStatus = Status<TomlReadError>;

// The key under which a date-time is handed to readers that want a table.
inline constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

// A date-time value, kept as its canonical TOML text.
struct TomlDateTime {
  std::string text;
  bool operator==(const TomlDateTime&) const = default;
};

// The program's own model of any TOML value. Tables hold their keys in
// ascending bytewise order.
struct TomlValue {
  using Array = std::vector<TomlValue>;
  using Table = std::map<std::string, TomlValue>;
  std::variant<std::string, int64_t, double, bool, TomlDateTime, Array, Table> v;
  bool operator==(const TomlValue&) const = default;
};
using TomlTable = TomlValue::Table;

TomlResult<std::string> read_toml_text(const TomlNode& node);
TomlResult<uint64_t> read_toml_u64(const TomlNode& node);
TomlResult<bool> read_toml_bool(const TomlNode& node);
// An enumeration of words without content; returns the index of the word.
TomlResult<size_t> read_toml_enum(const TomlNode& node, std::span<const std::string_view> words);
TomlResult<TomlTable> read_toml_free_table(const TomlNode& node);
TomlResult<TomlValue> read_toml_any(const TomlNode& node);

// A list whose every element `element` reads; errors carry the element's span.
template <typename T, typename F>
TomlResult<std::vector<T>> read_toml_list(const TomlNode& node, F&& element);

// A list of texts.
TomlResult<std::vector<std::string>> read_toml_text_list(const TomlNode& node);

// --- building blocks for the record readers ----------------------------------

// "invalid type: {found}, expected {expected}" for `node`, or the overflow
// refusal when `node` is a number no type can hold. Positioned at `node`.
TomlReadError invalid_type(const TomlNode& node, std::string_view expected);
// Refuses integers and floats inside `node` that no number type can hold
// (what a skipped value is still checked for).
TomlStatus check_numbers(const TomlNode& node);
// Puts `key` at the front of the error's key path and gives it `at` when it
// has no position yet.
TomlReadError under_key(TomlReadError error, std::string_view key, Span at);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_words(std::span<const std::string_view> words);

// Stores the value of `result` in `target`, or passes its refusal on.
template <typename T, typename R>
TomlStatus assign_to(T& target, R&& result) {
  if (!result.ok()) return Err(std::move(result).error());
  target = std::move(result).value();
  return {};
}

template <typename T, typename F>
TomlResult<std::vector<T>> read_toml_list(const TomlNode& node, F&& element) {
  if (node.kind != NodeKind::kArray) return Err(invalid_type(node, "a sequence"));
  std::vector<T> out;
  for (const auto& item : node.items) {
    TomlResult<T> r = element(*item);
    if (!r.ok()) {
      TomlReadError e = std::move(r).error();
      if (!e.position) e.position = item->span;
      return Err(std::move(e));
    }
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace zelvane::toml
