// Reading the sidecar state and writing it and its counters.
#include "records/sidecar.h"

#include "json/record.h"

namespace zelvane {

namespace {

constexpr JsonAbsent D = JsonAbsent::kDefault;

constexpr JsonField<Counters> kCounterFields[] = {
    {"briefings", json_member<&Counters::briefings, &read_json_u64>, D, D},
    {"briefing_bytes", json_member<&Counters::briefing_bytes, &read_json_u64>, D, D},
    {"memory_bytes", json_member<&Counters::memory_bytes, &read_json_u64>, D, D},
    {"lessons_recorded", json_member<&Counters::lessons_recorded, &read_json_u64>, D, D},
    {"lessons_served", json_member<&Counters::lessons_served, &read_json_u64>, D, D},
    {"facts_fresh", json_member<&Counters::facts_fresh, &read_json_u64>, D, D},
    {"facts_stale", json_member<&Counters::facts_stale, &read_json_u64>, D, D},
    {"facts_unverified", json_member<&Counters::facts_unverified, &read_json_u64>, D, D},
    {"claims", json_member<&Counters::claims, &read_json_u64>, D, D},
    {"claim_conflicts", json_member<&Counters::claim_conflicts, &read_json_u64>, D, D},
    {"finds", json_member<&Counters::finds, &read_json_u64>, D, D},
    {"handoffs_picked_up", json_member<&Counters::handoffs_picked_up, &read_json_u64>, D, D},
};
constexpr JsonRecordShape<Counters> kCountersShape{"Counters", kCounterFields};

// The reader's table and the writer's list name the same counts in the same order.
constexpr bool same_counter_names() {
  if (std::size(kCounterFields) != std::size(kCounterMembers)) return false;
  for (size_t i = 0; i < std::size(kCounterFields); ++i) {
    if (kCounterFields[i].name != kCounterMembers[i].name) return false;
  }
  return true;
}
static_assert(same_counter_names());

constexpr auto kSetMap = &read_json_map<&read_json_string_set>;

constexpr JsonField<Data> kDataFields[] = {
    {"version", json_member<&Data::version, &read_json_u32>, D, D},
    {"stats", json_member<&Data::stats, &read_json_map<&read_json_map<&read_counters>>>, D, D},
    {"facts", json_member<&Data::facts, &read_json_map<&read_fact_record>>, D, D},
    {"next_order", json_member<&Data::next_order, &read_json_u64>, D, D},
    {"seen", json_member<&Data::seen, &read_json_map<&read_json_map<&read_json_map<&read_seen_record>>>>, D,
     D},
    {"maintenance", json_member<&Data::maintenance, &read_json_map<&read_maintenance>>, D, D},
    {"stale", json_member<&Data::stale, kSetMap>, D, D},
    {"fresh", json_member<&Data::fresh, kSetMap>, D, D},
    {"briefings", json_member<&Data::briefings, &read_json_map<&read_json_list<&read_briefing>>>, D, D},
    {"autopilot", json_member<&Data::autopilot, &read_json_map<&read_autopilot_side>>, D, D},
    {"reflog_cursors", json_member<&Data::reflog_cursors, &read_json_map<&read_json_u64>>, D, D},
    {"followed", json_member<&Data::followed, kSetMap>, D, D},
};
constexpr JsonRecordShape<Data> kDataShape{"Data", kDataFields};

Result<Data, JsonError> read_data(JsonReader& r) { return read_json_struct(r, kDataShape); }

// An object of `map`'s entries (already in key order), each value written by `write`.
template <typename M, typename F>
ordered_json object_of(const M& map, F&& write) {
  ordered_json j = ordered_json::object();
  for (const auto& [k, v] : map) append_member(j, k, write(v));
  return j;
}

ordered_json set_array(const TextSet& s) {
  ordered_json a = ordered_json::array();
  for (const auto& x : s) a.push_back(x);
  return a;
}

}  // namespace

Result<Data, JsonError> read_sidecar_data(std::string_view text) {
  return read_json_record<Data>(text, &read_data);
}

Result<Counters, JsonError> read_counters(JsonReader& r) { return read_json_struct(r, kCountersShape); }

std::optional<size_t> sidecar_data_field(std::string_view key) { return json_field_index(kDataShape, key); }
std::optional<size_t> counters_field(std::string_view key) { return json_field_index(kCountersShape, key); }

ordered_json serialize_counters(const Counters& c) {
  ordered_json j = ordered_json::object();
  for (const CounterMember& m : kCounterMembers) j[std::string(m.name)] = c.*m.member;
  return j;
}

ordered_json sidecar_data_to_json(const Data& d) {
  ordered_json j = ordered_json::object();
  j["version"] = d.version;
  j["stats"] = object_of(d.stats, [](const auto& clients) { return object_of(clients, serialize_counters); });
  j["facts"] = object_of(d.facts, fact_record_to_json);
  j["next_order"] = d.next_order;
  j["seen"] = object_of(d.seen, [](const auto& clients) {
    return object_of(clients, [](const auto& branches) { return object_of(branches, seen_record_to_json); });
  });
  j["maintenance"] = object_of(d.maintenance, maintenance_to_json);
  j["stale"] = object_of(d.stale, set_array);
  j["fresh"] = object_of(d.fresh, set_array);
  j["briefings"] = object_of(d.briefings, [](const std::vector<Briefing>& list) {
    ordered_json a = ordered_json::array();
    for (const auto& b : list) a.push_back(briefing_to_json(b));
    return a;
  });
  j["autopilot"] = object_of(d.autopilot, autopilot_side_to_json);
  j["reflog_cursors"] = object_of(d.reflog_cursors, [](uint64_t v) { return ordered_json(v); });
  j["followed"] = object_of(d.followed, set_array);
  return j;
}

}  // namespace zelvane
