// The rows of the store tools' results: one small JSON object per listed
// entry, commit, difference, hit or branch, members in their fixed order.
// Values show as text (invalid UTF-8 replaced by U+FFFD); 32-bit floats are
// widened, non-finite ones written as null. Building a row cannot fail.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "persist/sidecar.h"
#include "search/word_score.h"
#include "zelvane/search.h"
#include "zelvane/store.h"

namespace zelvane::tools {

using KeyedEntries = std::vector<std::pair<std::string, EntryRef>>;

std::string lossy_text(std::string_view bytes);
// The entry's value as text.
std::string value_text(const Entry& entry);
// A store float widened to a JSON number; null when not finite.
ordered_json float_json(float value);
// The entry's meta value `name`, or nothing.
std::optional<std::string> meta_text(const Entry& entry, std::string_view name);
// The entry's `zelvane.by`, or null.
ordered_json written_by_json(const Entry& entry);

ordered_json list_rows_json(const KeyedEntries& entries);                 // key, value, importance
ordered_json at_rows_json(const KeyedEntries& entries);                   // key, value
ordered_json log_rows_json(const BranchStore& store, const std::vector<LogItem>& items);
ordered_json diff_rows_json(const std::vector<DiffChange>& changes);      // key, change
ordered_json hit_rows_json(const std::vector<Hit>& hits);                 // key, score, value
ordered_json branch_rows_json(const std::vector<BranchInfo>& branches, std::string_view current);
// key, score, snippet, by, then the fact view; hits whose key is not among
// `entries` are left out.
ordered_json word_hit_rows_json(const std::vector<search::WordHit>& hits, const KeyedEntries& entries,
                                const SidecarState& state);

}  // namespace zelvane::tools
