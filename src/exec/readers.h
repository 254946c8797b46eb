// Small routines of the store-operation executor: reading `--meta KEY=VALUE`
// and `--embedding` texts, JSON of an optional text, a list joined for a
// sentence, and the shared helpers of the row renderers (short commit ids,
// value text, 32-bit numbers in JSON). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "zelvane/commit_id.h"
#include "zelvane/commit_ops.h"
#include "zelvane/entry.h"
#include "zelvane/result.h"

namespace zelvane::exec {

struct MetaPair {
  std::string key;
  std::string value;
};

// Splits at the first "="; error "`{}` is not a KEY=VALUE pair" when there is
// none or the key would be empty.
Result<MetaPair, std::string> split_meta_pair(std::string_view text);
// Every item in order, or the error of the first that fails.
Result<std::vector<MetaPair>, std::string> collect_meta_pairs(const std::vector<std::string>& items);

// Comma-separated 32-bit floats, blanks around each piece skipped, and empty
// pieces at the end too (a trailing comma). Errors: "`{}` is not a number"
// naming the trimmed piece, "`{}` is not a finite number" for inf and nan (a
// NaN component would poison every search score), and "`{}` has an empty
// piece before a number" naming the whole text ("1,,2", ",1").
Result<std::vector<float>, std::string> parse_vector(std::string_view text);

// A JSON string, or null.
ordered_json optional_text_value(const std::optional<std::string>& text);

// The string elements of an array: "", "a", "a and b", "a, b and c".
std::string join_human_list(const ordered_json& value);

// The first 12 of the 64 hexadecimal characters of a commit id.
std::string short_commit_id(const CommitId& id);

// The value of "zelvane.by" of the first put of the operations that carries it.
std::optional<std::string> first_writer(const CommitOps& ops);

}  // namespace zelvane::exec
