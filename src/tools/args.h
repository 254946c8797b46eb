// The typed readers of a tool call's arguments (a JSON object): each looks an
// argument up by name, checks its kind, converts it, and on a mismatch gives
// the one fixed message that names the argument and shows the value as
// compact JSON. For an optional argument JSON null is the same as absent.
// Readers know no defaults or ranges; the tools apply those.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "zelvane/result.h"

namespace zelvane::tools {

// A reader's refusal: the message text of a Message tool error.
template <typename T>
using ArgResult = Result<T, std::string>;

// Type words of the messages.
inline constexpr std::string_view kAString = "a string";
inline constexpr std::string_view kAWholeNumber = "a whole number of zero or more";

// "`{}` must be {}, got {}"
std::string wrong_type_text(std::string_view name, std::string_view words, const ordered_json& value);
// "`{}` is required and must be {}"
std::string required_text(std::string_view name, std::string_view words);

// The argument's value, or null when it is absent or JSON null.
const ordered_json* find_arg(const ordered_json& args, std::string_view name);

ArgResult<std::optional<std::string>> string_arg(const ordered_json& args, std::string_view name);
ArgResult<std::string> required_string_arg(const ordered_json& args, std::string_view name);
// A whole number of zero or more: an unsigned integer, or a float in [0, 2^64]
// with no fraction (2^64 itself reads as the largest unsigned value).
ArgResult<uint64_t> whole_value(std::string_view name, const ordered_json& value);
ArgResult<std::optional<uint64_t>> whole_arg(const ordered_json& args, std::string_view name);
// `seq` of zelvane_at: absent is "`seq` is required and must be a whole number".
ArgResult<uint64_t> required_whole_arg(const ordered_json& args, std::string_view name);
// Any number, rounded to a 32-bit float (`importance`).
ArgResult<std::optional<float>> number_arg(const ordered_json& args, std::string_view name);
// True or false (`since_last_only`).
ArgResult<std::optional<bool>> boolean_arg(const ordered_json& args, std::string_view name);
// (key, text) pairs in the object's order (`meta`); numbers and booleans as
// their compact JSON text.
using TextPairs = std::vector<std::pair<std::string, std::string>>;
ArgResult<TextPairs> text_pairs_arg(const ordered_json& args, std::string_view name);
// The elements of an array, all strings.
ArgResult<std::vector<std::string>> string_list_items(std::string_view name, const ordered_json& array);
// An array of strings or one string; absent or null: nothing.
ArgResult<std::optional<std::vector<std::string>>> optional_string_list_arg(const ordered_json& args,
                                                                           std::string_view name);
// As optional_string_list_arg, with absent as the empty list.
ArgResult<std::vector<std::string>> string_list_arg(const ordered_json& args, std::string_view name);
// An array of finite numbers, each as a 32-bit float (`embedding`).
ArgResult<std::optional<std::vector<float>>> float_list_arg(const ordered_json& args, std::string_view name);

// The value's compact JSON text (strings with quotes and escapes).
std::string json_text(const ordered_json& value);
// A JSON string holding a copy of the text.
ordered_json json_string_of_str(std::string_view text);
// The pieces of a text between runs of Unicode white space, none empty.
std::vector<std::string> split_words(std::string_view text);

}  // namespace zelvane::tools
