// What the tool layer keeps for facts: the sources text stored in an entry's
// reserved meta `zelvane.sources`, the digest that names one fact (key,
// value, sources), the hashes a writer sends, and the sidecar table of
// recorded hashes (50,000 records, the oldest dropped). The table functions
// take the state's mutex for their work; the rest are pure. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/fact.h"
#include "json/value.h"
#include "persist/sidecar.h"
#include "upkeep/facts.h"
#include "zelvane/entry.h"

namespace zelvane::tools {

using upkeep::entry_has_sources;
using upkeep::entry_sources;
using upkeep::kMetaBy;
using upkeep::kMetaSources;
using upkeep::sources_text;

inline constexpr size_t kMaxFactRecords = 50000;

using RecordedHashes = std::map<std::string, std::optional<std::string>>;

// For each path, the member of `source_hashes` of that name when it is a
// string, else nothing.
RecordedHashes hashes_from_argument(const std::vector<std::string>& paths, const ordered_json& source_hashes);
// 64 hexadecimal characters: BLAKE3 of the length-prefixed key, value and
// each source path.
std::string fact_digest(std::string_view key, std::string_view value, const std::vector<std::string>& paths);

// Keeps the record under its digest (the newest order), dropping the oldest
// record past 50,000.
void record_fact(SidecarState& state, const std::string& digest, RecordedHashes hashes);
std::optional<RecordedHashes> recorded_fact(const SidecarState& state, const std::string& digest);

// The fact view of an entry that names sources: "sources" then "recorded"
// (an object from path to hash, or null when nothing was recorded), added
// to `object`; nothing for an entry without sources.
void fact_view_of_entry(ordered_json& object, std::string_view key, const Entry& entry, const SidecarState& state);

}  // namespace zelvane::tools
