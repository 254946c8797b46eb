/*
 * Stores handoff notes under numbered keys and finds the latest or highest number among such keys.
 * record_handoff lists the keys under the namespace's handoff prefix, takes the highest number
 * plus one and puts the note there. Keys that numbered_key rejects are passed over, so other
 * entries under the prefix do not disturb the numbering.
 */
#include "tools/handoff.h"

#include <mutex>

#include "persist/namespace.h"
#include "tools/fact_records.h"

namespace zelvane::tools {

namespace {

// One lock serves every store and branch in the process; it does not hold back writers in other
// processes.
std::mutex& handoff_write_lock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::optional<uint64_t> numbered_key(std::string_view key, std::string_view prefix) {
  // A key equal to the prefix has no digits and is rejected, not read as 0.
  if (key.size() <= prefix.size() || !key.starts_with(prefix)) return std::nullopt;
  uint64_t n = 0;
  for (char c : key.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying: 18446744073709551615 passes, while the same number
    // ending in 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<size_t> latest_numbered(const KeyedEntries& entries, std::string_view prefix) {
  std::optional<size_t> best;
  uint64_t best_number = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto n = numbered_key(entries[i].first, prefix);
    // Only a smaller number is skipped, so of "7" and "00000007" the later entry wins.
    if (!n || (best && *n < best_number)) continue;
    best = i;
    best_number = *n;
  }
  return best;
}

uint64_t highest_number(const KeyedEntries& entries, std::string_view prefix, uint64_t start) {
  for (const auto& [key, entry] : entries)
    if (auto n = numbered_key(key, prefix); n && *n > start) start = *n;
  return start;
}

std::string numbered_key_text(std::string_view prefix, uint64_t number) {
  std::string digits = std::to_string(number);
  // 42 becomes "00000042", and longer numbers stay whole. Text order therefore equals number order
  // up to 99999999.
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return std::string(prefix) + digits;
}

ordered_json handoff_value(const HandoffNote& note) {
  ordered_json v = ordered_json::object();
  v["summary"] = note.summary;
  v["done"] = note.done;
  v["next"] = note.next;
  v["blockers"] = note.blockers;
  v["questions"] = note.questions;
  return v;
}

Result<HandoffWritten, ToolError> record_handoff(BranchStore& store, std::string_view branch, std::string_view ns,
                                                 const HandoffNote& note, std::optional<std::string_view> client) {
  const std::string prefix = persist::ns_key(ns, "handoff");
  PutRequest request(handoff_value(note).dump());
  request.importance = kHandoffImportance;
  if (client) request.meta[std::string(kMetaBy)] = std::string(*client);

  // Held from the listing to the put; otherwise two writers could see the same highest number and
  // write to the same key.
  std::lock_guard lock(handoff_write_lock());
  auto listed = store_list(store, branch, prefix, std::nullopt);
  if (!listed.ok()) return Err(ToolError(ToolError::StoreFailure{std::move(listed).error()}));
  const uint64_t highest = highest_number(*listed, prefix, 0);
  // Adding one here would wrap round to 0.
  if (highest == UINT64_MAX) {
    // An entry is certain to be found: the search started at 0, so this number came from a listed
    // key.
    const auto& holder = (*listed)[*latest_numbered(*listed, prefix)].first;
    return Err(ToolError(ToolError::Message{"no handoff number is left on `" + std::string(branch) + "`: `" + holder +
                                            "` holds the largest one there is; rename or delete that key to leave "
                                            "further notes"}));
  }
  HandoffWritten written;
  // With no numbered key yet, the highest is 0 and the first note gets number 1.
  written.number = highest + 1;
  written.key = numbered_key_text(prefix, written.number);
  auto commit = store_put(store, branch, written.key, request);
  if (!commit.ok()) return Err(ToolError(ToolError::StoreFailure{std::move(commit).error()}));
  written.commit = *commit;
  return written;
}

}  // namespace zelvane::tools
