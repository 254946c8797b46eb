// The sidecar state (Data, the root record of zelvane-sidecar.json) and its
// usage counters (Counters): the reader of the whole file, the counters'
// JSON object, and the writer of the whole state in the file's key order.
// Pure functions; the caller serialises access to the state it loads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "records/fact.h"
#include "records/sidecar_records.h"

namespace zelvane {

struct Counters {
  uint64_t briefings = 0;
  uint64_t briefing_bytes = 0;
  uint64_t memory_bytes = 0;
  uint64_t lessons_recorded = 0;
  uint64_t lessons_served = 0;
  uint64_t facts_fresh = 0;
  uint64_t facts_stale = 0;
  uint64_t facts_unverified = 0;
  uint64_t claims = 0;
  uint64_t claim_conflicts = 0;
  uint64_t finds = 0;
  uint64_t handoffs_picked_up = 0;
  bool operator==(const Counters&) const = default;
};

// The twelve counts in their order, each with its JSON name.
struct CounterMember {
  std::string_view name;
  uint64_t Counters::*member;
};
inline constexpr CounterMember kCounterMembers[] = {
    {"briefings", &Counters::briefings},
    {"briefing_bytes", &Counters::briefing_bytes},
    {"memory_bytes", &Counters::memory_bytes},
    {"lessons_recorded", &Counters::lessons_recorded},
    {"lessons_served", &Counters::lessons_served},
    {"facts_fresh", &Counters::facts_fresh},
    {"facts_stale", &Counters::facts_stale},
    {"facts_unverified", &Counters::facts_unverified},
    {"claims", &Counters::claims},
    {"claim_conflicts", &Counters::claim_conflicts},
    {"finds", &Counters::finds},
    {"handoffs_picked_up", &Counters::handoffs_picked_up},
};

template <typename V>
using TextMap = std::map<std::string, V>;  // ordered by key bytes
using TextSet = std::set<std::string>;     // ordered by bytes, each once

struct Data {
  uint32_t version = 0;
  TextMap<TextMap<Counters>> stats;                 // namespace -> client -> counters
  TextMap<FactRecord> facts;
  uint64_t next_order = 0;
  TextMap<TextMap<TextMap<SeenRecord>>> seen;       // namespace -> client -> branch
  TextMap<Maintenance> maintenance;
  TextMap<TextSet> stale;
  TextMap<TextSet> fresh;
  TextMap<std::vector<Briefing>> briefings;
  TextMap<AutopilotSide> autopilot;
  TextMap<uint64_t> reflog_cursors;
  TextMap<TextSet> followed;
  bool operator==(const Data&) const = default;
};

// The whole file's text in; only white space may follow the record.
Result<Data, JsonError> read_sidecar_data(std::string_view text);
Result<Counters, JsonError> read_counters(JsonReader& r);

// The field that a key names, or none (the key is skipped).
std::optional<size_t> sidecar_data_field(std::string_view key);
std::optional<size_t> counters_field(std::string_view key);

// The twelve counters, always all, in declaration order.
ordered_json serialize_counters(const Counters& c);

// The whole state in the file's key order, maps by key bytes, sets as sorted
// arrays, optional values as null. The caller dumps it (compactly).
ordered_json sidecar_data_to_json(const Data& d);

}  // namespace zelvane
