/*
 * Names a fact by a digest of its key, value and source paths, and keeps the source hashes
 * recorded under that digest in the sidecar state. record_fact writes them and fact_view_of_entry
 * looks them up through recorded_fact, both under the state's mutex. A changed value or source
 * list gives another digest, so hashes recorded for the earlier fact no longer show up.
 */
#include "tools/fact_records.h"

#include <blake3.h>
#include <mutex>

#include "base/hex.h"
#include "json/reader.h"
#include "tools/usage.h"

namespace zelvane::tools {

RecordedHashes hashes_from_argument(const std::vector<std::string>& paths, const ordered_json& source_hashes) {
  RecordedHashes out;
  for (const auto& p : paths) {
    std::optional<std::string> hash;
    if (source_hashes.is_object()) {
      auto it = source_hashes.find(p);
      if (it != source_hashes.end() && it->is_string()) hash = it->get<std::string>();
    }
    // Each path gets an entry even without a hash, so the record still lists it.
    out[p] = std::move(hash);
  }
  return out;
}

namespace {

// The length goes first, as eight bytes with the lowest first, so that "ab" then "c" hashes
// differently from "a" then "bc".
void update_prefixed(blake3_hasher& h, std::string_view bytes) {
  uint8_t len[8];
  const uint64_t n = bytes.size();
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(n >> (8 * i));
  blake3_hasher_update(&h, len, sizeof len);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
}

}  // namespace

std::string fact_digest(std::string_view key, std::string_view value, const std::vector<std::string>& paths) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  update_prefixed(h, key);
  update_prefixed(h, value);
  // Path order counts: the same paths in another order name a different fact.
  for (const auto& p : paths) update_prefixed(h, p);
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
  return hex_text(out);
}

void record_fact(SidecarState& s, const std::string& digest, RecordedHashes hashes) {
  std::lock_guard lock(s.mu);
  ensure_indexed(s);
  auto it = s.data.facts.find(digest);
  // Recording a digest again moves it to the newest place; its old order must go, or the index
  // would list it twice.
  if (it != s.data.facts.end()) s.facts_by_order.erase(it->second.order);
  const uint64_t order = s.data.next_order++;
  s.data.facts[digest] = FactRecord{order, std::move(hashes)};
  s.facts_by_order[order] = digest;
  // One call adds at most one record, so dropping one restores the limit. Both maps must change
  // together.
  if (s.facts_by_order.size() > kMaxFactRecords) {
    auto oldest = s.facts_by_order.begin();
    s.data.facts.erase(oldest->second);
    s.facts_by_order.erase(oldest);
  }
  s.changed = true;
}

std::optional<RecordedHashes> recorded_fact(const SidecarState& s, const std::string& digest) {
  std::lock_guard lock(s.mu);
  auto it = s.data.facts.find(digest);
  if (it == s.data.facts.end()) return std::nullopt;
  return it->second.hashes;
}

void fact_view_of_entry(ordered_json& object, std::string_view key, const Entry& entry, const SidecarState& state) {
  if (!object.is_object()) return;
  auto sources = entry_sources(entry.meta);
  if (!sources) return;
  auto recorded = recorded_fact(state, fact_digest(key, *entry.value, *sources));
  ordered_json rec = nullptr;
  if (recorded) {
    rec = ordered_json::object();
    // A null inside the object means a path without a hash; a null `recorded` means no record at
    // all.
    for (const auto& [path, hash] : *recorded) rec[path] = hash ? ordered_json(*hash) : ordered_json(nullptr);
  }
  object["sources"] = *sources;
  object["recorded"] = std::move(rec);
}

}  // namespace zelvane::tools
