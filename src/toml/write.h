// Writing TOML values as text: the values the format-keeping editor puts into
// a document (tables keep the order in which their members are given), keys
// written bare when they can be, and the comparison of a written value with a
// parsed node. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toml/tree.h"

namespace zelvane::toml {

struct WriteMember;

// A value to write. Only the field of its kind is used; a table's members are
// written in the order given and its keys must be distinct.
struct WriteValue {
  enum class Kind { kString, kInteger, kFloat, kBoolean, kArray, kTable };
  using Member = WriteMember;

  Kind kind = Kind::kString;
  std::string string;
  int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<WriteValue> items;
  std::vector<Member> members;

  static WriteValue of_string(std::string s);
  static WriteValue of_integer(int64_t i);
  static WriteValue of_float(double d);
  static WriteValue of_bool(bool b);
  static WriteValue of_array(std::vector<WriteValue> items);
  static WriteValue of_table(std::vector<Member> members);
};

// One member of a table to write.
struct WriteMember {
  std::string key;
  WriteValue value;
};

// A key as written: bare when it is made of A-Z a-z 0-9 _ - only, else a basic
// string.
std::string render_toml_key(std::string_view key);
// Dotted keys: each rendered by render_toml_key, joined by ".".
std::string render_toml_key_path(const std::vector<std::string>& path);
// A float as TOML writes it: the shortest decimal that reads back the same
// value, with a fraction or exponent; "nan", "inf" and "-inf" otherwise.
std::string render_toml_float(double d);
// A basic string with the escapes TOML needs (quote, backslash, controls).
std::string render_toml_string(std::string_view text);
// A value on one line: strings as basic strings, floats in their shortest
// form that reads back exactly, arrays as "[a, b]", tables inline as
// "{ k = v }" ("{}" when empty).
std::string render_toml_value(const WriteValue& value);
// The key and value lines of a table: "key = value" and a line feed per
// member, in order.
std::string render_toml_lines(const std::vector<WriteValue::Member>& members);

// Whether a parsed node holds exactly `value` (a table: the same keys, each
// with an equal value, in any order).
bool node_holds(const TomlNode& node, const WriteValue& value);
// Whether two parsed nodes hold the same value: same kinds, same scalar texts,
// same items and keys.
bool same_toml_tree(const TomlNode& a, const TomlNode& b);

}  // namespace zelvane::toml
