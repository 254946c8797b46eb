/*
 * Turns store and search results into JSON arrays with one object per item, in the order the items
 * came in. The small helpers at the top settle how text, floats and the writer's name appear, and
 * the row builders share them so that the same data looks alike in different tools. Most builders
 * need only their arguments; the log rows also read commits from the store, and the word hits join
 * two lists by key and add the fact view.
 */
#include "tools/rows.h"

#include <cmath>
#include <unordered_map>

#include "platform/unicode.h"
#include "tools/fact_records.h"

namespace zelvane::tools {

std::string lossy_text(std::string_view bytes) { return platform::utf8_lossy(bytes); }

std::string value_text(const Entry& entry) { return lossy_text(*entry.value); }

// JSON has no NaN or infinity, hence the null. Widening keeps the exact float, so 0.8f shows as
// about 0.800000011920929 and not as 0.8.
ordered_json float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

std::optional<std::string> meta_text(const Entry& entry, std::string_view name) {
  auto it = entry.meta.find(std::string(name));
  if (it == entry.meta.end()) return std::nullopt;
  return it->second;
}

ordered_json written_by_json(const Entry& entry) {
  auto by = meta_text(entry, kMetaBy);
  return by ? ordered_json(std::move(*by)) : ordered_json(nullptr);
}

ordered_json list_rows_json(const KeyedEntries& entries) {
  ordered_json rows = ordered_json::array();
  for (const auto& [key, entry] : entries) {
    ordered_json row = ordered_json::object();
    row["key"] = key;
    row["value"] = value_text(*entry);
    row["importance"] = float_json(entry->importance);
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json at_rows_json(const KeyedEntries& entries) {
  ordered_json rows = ordered_json::array();
  for (const auto& [key, entry] : entries) {
    ordered_json row = ordered_json::object();
    row["key"] = key;
    row["value"] = value_text(*entry);
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json log_rows_json(const BranchStore& store, const std::vector<LogItem>& items) {
  ordered_json rows = ordered_json::array();
  for (const auto& item : items) {
    auto commit = commit_by_id(store, item.id);
    ordered_json row = ordered_json::object();
    row["commit"] = commit_id_hex(item.id);
    row["seq"] = item.seq;
    row["message"] = item.message ? ordered_json(*item.message) : ordered_json(nullptr);
    row["changes"] = item.op_count;
    // The number of entries in the commit's whole snapshot, unlike changes, which counts that
    // commit's operations. A commit that cannot be read keeps its row with a count of 0.
    row["count"] = commit.ok() ? static_cast<uint64_t>((*commit)->snapshot.size()) : uint64_t{0};
    // A first commit without parents and an ordinary one with a single parent both give false.
    row["is_merge"] = item.parents.size() > 1;
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json diff_rows_json(const std::vector<DiffChange>& changes) {
  ordered_json rows = ordered_json::array();
  for (const auto& c : changes) {
    ordered_json row = ordered_json::object();
    row["key"] = c.key;
    row["change"] = diff_kind_word(c.kind);
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json hit_rows_json(const std::vector<Hit>& hits) {
  ordered_json rows = ordered_json::array();
  for (const auto& h : hits) {
    ordered_json row = ordered_json::object();
    row["key"] = h.key;
    row["score"] = float_json(h.score);
    row["value"] = value_text(*h.entry);
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json branch_rows_json(const std::vector<BranchInfo>& branches, std::string_view current) {
  ordered_json rows = ordered_json::array();
  for (const auto& b : branches) {
    ordered_json row = ordered_json::object();
    row["name"] = b.name;
    row["commit"] = commit_id_hex(b.head);
    row["seq"] = b.seq;
    row["count"] = b.count;
    row["is_default"] = b.is_default;
    row["is_current"] = b.name == current;
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json word_hit_rows_json(const std::vector<search::WordHit>& hits, const KeyedEntries& entries,
                                const SidecarState& state) {
  // The map holds views and raw pointers into entries instead of copies, so it is valid only while
  // entries stays unchanged, which the const reference ensures for this call.
  std::unordered_map<std::string_view, const Entry*> by_key;
  by_key.reserve(entries.size());
  for (const auto& [key, entry] : entries) by_key.emplace(key, entry.get());
  ordered_json rows = ordered_json::array();
  // Iterating over the hits and not the map keeps the ranking, as an unordered map has no useful
  // order.
  for (const auto& hit : hits) {
    auto it = by_key.find(hit.key);
    if (it == by_key.end()) continue;
    const Entry& entry = *it->second;
    ordered_json row = ordered_json::object();
    row["key"] = hit.key;
    row["score"] = hit.score;
    row["snippet"] = search::excerpt_text(value_text(entry), hit.position);
    row["by"] = written_by_json(entry);
    fact_view_of_entry(row, hit.key, entry, state);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zelvane::tools
