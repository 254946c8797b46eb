// Argument readers and small executor routines; see readers.h.
#include "exec/readers.h"

#include <charconv>
#include <cmath>

#include "platform/unicode.h"
#include "upkeep/facts.h"

namespace zelvane::exec {

Result<MetaPair, std::string> split_meta_pair(std::string_view text) {
  // Only the first "=" splits, so "a=b=c" gives key "a" with value "b=c", and "a=" gives an empty
  // value.
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return Err("`" + std::string(text) + "` is not a KEY=VALUE pair");
  }
  return MetaPair{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

// Stops at the first bad item and drops the pairs read so far. Repeated keys are kept in order;
// nothing here merges them.
Result<std::vector<MetaPair>, std::string> collect_meta_pairs(const std::vector<std::string>& items) {
  std::vector<MetaPair> pairs;
  pairs.reserve(items.size());
  for (const auto& item : items) {
    auto pair = split_meta_pair(item);
    if (!pair) return Err(std::move(pair).error());
    pairs.push_back(std::move(pair).value());
  }
  return pairs;
}

Result<std::vector<float>, std::string> parse_vector(std::string_view text) {
  std::vector<float> out;
  size_t start = 0;
  bool gap = false;  // an empty piece was passed over
  // The bound includes text.size(), so a text ending in a comma still yields its last, empty
  // piece. An empty text takes one pass, moving start from 0 to 1, and returns an empty vector
  // rather than an error.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = platform::trim_whitespace(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) {
      gap = true;
      continue;
    }
    // Only trailing commas are passed over: a gap before a number would
    // silently shift every later component.
    if (gap) return Err("`" + std::string(text) + "` has an empty piece before a number");
    // from_chars takes no leading "+"; the standard conversion does.
    std::string_view digits = piece;
    // "+1.5" is read as "1.5". "+-1" and "++1" keep their plus and fail below; dropping it would
    // let "+-1" pass as -1.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
    float value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports no error when it stops early: "1.5x" gives 1.5 with end at the "x", so
    // the end has to be checked too.
    const bool whole = end == digits.data() + digits.size();
    if (ec == std::errc::result_out_of_range && whole) {
      return Err("`" + std::string(piece) + "` is not a finite number");
    }
    if (ec != std::errc() || !whole) return Err("`" + std::string(piece) + "` is not a number");
    // from_chars accepts "inf" and "nan" as floats, so a successful conversion alone does not
    // prove a finite value.
    if (!std::isfinite(value)) return Err("`" + std::string(piece) + "` is not a finite number");
    out.push_back(value);
  }
  return out;
}

ordered_json optional_text_value(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::string join_human_list(const ordered_json& value) {
  std::vector<std::string> items;
  if (value.is_array()) {
    for (const auto& element : value) {
      if (element.is_string()) items.push_back(element.get<std::string>());
    }
  }
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

std::string short_commit_id(const CommitId& id) { return commit_id_hex(id, 12); }

std::optional<std::string> first_writer(const CommitOps& ops) {
  for (size_t i = 0; i < ops.size(); ++i) {
    // Only a put is asked for its entry, and a put without the key does not end the search.
    if (ops.kind(i) != CommitOps::Kind::Put) continue;
    const Meta& meta = ops.entry(i)->meta;
    if (auto it = meta.find(std::string(upkeep::kMetaBy)); it != meta.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace zelvane::exec
