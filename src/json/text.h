// Whole JSON texts as values: reading any JSON text into an insertion-ordered
// value with the reader's exact refusals, and the two printed forms of a
// value (compact, and indented by two spaces as `call` and `tools` print).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/error.h"
#include "zelvane/result.h"

namespace zelvane {

// The value that `text` holds (only white space may follow it), nested at
// most JsonReader::kNestingBudget deep. Strings are checked as UTF-8; a key
// given twice keeps its first place and takes the later value. With
// `max_values`, a text of more values than that (every scalar, array and
// object counts one) is refused with "too many values" where the one too
// many begins, so that a small text cannot grow into a large value.
Result<nlohmann::ordered_json, JsonError> read_json_text(std::string_view text,
                                                         size_t max_values = SIZE_MAX);

// The same, with a refusal as one text: "<message> at line <l> column <c>".
Result<nlohmann::ordered_json, std::string> parse_json_text(std::string_view text);

// True when brackets outside strings nest deeper than
// JsonReader::kNestingBudget anywhere in `text`, even in a member a reader
// would skip. Only brackets and strings are looked at; stray closing
// brackets count down.
bool json_nests_too_deep(std::string_view text);

// The value indented by two spaces a level, one member or element per line,
// members in their order, no final line feed; or why it cannot be written
// (a string that is not valid UTF-8).
Result<std::string, std::string> json_pretty_text(const nlohmann::ordered_json& value);

// The compact text of a value; bytes that are not valid UTF-8 in its strings
// are written as U+FFFD.
std::string json_compact_text(const nlohmann::ordered_json& value);

}  // namespace zelvane
