// Reading and writing the briefing, maintenance and autopilot records.
#include "records/sidecar_records.h"

#include "json/record.h"

namespace zelvane {

namespace {

using A = JsonAbsent;

constexpr JsonField<Briefing> kBriefingFields[] = {
    {"order", json_member<&Briefing::order, &read_json_u64>, A::kDefault, A::kDefault},
    {"seq", json_member<&Briefing::seq, &read_json_u64>, A::kDefault, A::kDefault},
    {"branch", json_member<&Briefing::branch, &read_json_string>, A::kDefault, A::kDefault},
    {"to", json_member<&Briefing::to, &read_json_string>, A::kDefault, A::kDefault},
    {"bytes", json_member<&Briefing::bytes, &read_json_u64>, A::kDefault, A::kDefault},
    {"keys", json_member<&Briefing::keys, &read_json_string_list>, A::kDefault, A::kDefault},
    {"handoff", json_member<&Briefing::handoff, read_json_optional_string>, A::kDefault, A::kDefault},
    {"since_commits", json_member<&Briefing::since_commits, &read_json_optional<&read_json_u64>>, A::kDefault, A::kDefault},
    {"omitted", json_member<&Briefing::omitted, &read_json_map<&read_json_u64>>, A::kDefault, A::kDefault},
    {"task", json_member<&Briefing::task, read_json_optional_string>, A::kDefault, A::kDefault},
};
constexpr JsonRecordShape<Briefing> kBriefingShape{"Briefing", kBriefingFields};

constexpr JsonField<Maintenance> kMaintenanceFields[] = {
    {"off", json_member<&Maintenance::off, &read_json_bool>, A::kDefault, A::kDefault},
    {"fired", json_member<&Maintenance::fired, &read_json_string_map>, A::kDefault, A::kDefault},
    {"next", json_member<&Maintenance::next, &read_json_u64>, A::kDefault, A::kDefault},
};
constexpr JsonRecordShape<Maintenance> kMaintenanceShape{"Maintenance", kMaintenanceFields};

constexpr JsonField<JournalEntry> kJournalFields[] = {
    {"order", json_member<&JournalEntry::order, &read_json_u64>, A::kDefault, A::kDefault},
    {"time", json_member<&JournalEntry::time, &read_json_string>, A::kDefault, A::kDefault},
    {"kind", json_member<&JournalEntry::kind, &read_json_string>, A::kDefault, A::kDefault},
    {"branch", json_member<&JournalEntry::branch, read_json_optional_string>, A::kDefault, A::kDefault},
    {"detail", json_member<&JournalEntry::detail, &read_json_string>, A::kDefault, A::kDefault},
};
constexpr JsonRecordShape<JournalEntry> kJournalShape{"JournalEntry", kJournalFields};

constexpr JsonField<AutopilotSide> kAutopilotFields[] = {
    {"journal", json_member<&AutopilotSide::journal, &read_json_list<&read_journal_entry>>, A::kDefault, A::kDefault},
    {"orphans", json_member<&AutopilotSide::orphans, &read_json_string_list>, A::kDefault, A::kDefault},
};
constexpr JsonRecordShape<AutopilotSide> kAutopilotShape{"AutopilotSide", kAutopilotFields};

template <typename T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

template <typename M>
ordered_json sorted_object(const M& map) {
  ordered_json j = ordered_json::object();
  for (const auto& [k, v] : map) append_member(j, k, ordered_json(v));
  return j;
}

}  // namespace

Result<Briefing, JsonError> read_briefing(JsonReader& r) { return read_json_struct(r, kBriefingShape); }
Result<Maintenance, JsonError> read_maintenance(JsonReader& r) { return read_json_struct(r, kMaintenanceShape); }
Result<AutopilotSide, JsonError> read_autopilot_side(JsonReader& r) {
  return read_json_struct(r, kAutopilotShape);
}
Result<JournalEntry, JsonError> read_journal_entry(JsonReader& r) { return read_json_struct(r, kJournalShape); }

std::optional<size_t> briefing_field(std::string_view key) { return json_field_index(kBriefingShape, key); }

ordered_json briefing_to_json(const Briefing& b) {
  ordered_json j = ordered_json::object();
  j["order"] = b.order;
  j["seq"] = b.seq;
  j["branch"] = b.branch;
  j["to"] = b.to;
  j["bytes"] = b.bytes;
  j["keys"] = b.keys;
  j["handoff"] = or_null(b.handoff);
  j["since_commits"] = or_null(b.since_commits);
  j["omitted"] = sorted_object(b.omitted);
  j["task"] = or_null(b.task);
  return j;
}

ordered_json maintenance_to_json(const Maintenance& m) {
  ordered_json j = ordered_json::object();
  j["off"] = m.off;
  j["fired"] = sorted_object(m.fired);
  j["next"] = m.next;
  return j;
}

ordered_json journal_entry_to_json(const JournalEntry& e) {
  ordered_json j = ordered_json::object();
  j["order"] = e.order;
  j["time"] = e.time;
  j["kind"] = e.kind;
  j["branch"] = or_null(e.branch);
  j["detail"] = e.detail;
  return j;
}

ordered_json autopilot_side_to_json(const AutopilotSide& a) {
  ordered_json journal = ordered_json::array();
  for (const auto& e : a.journal) journal.push_back(journal_entry_to_json(e));
  ordered_json j = ordered_json::object();
  j["journal"] = std::move(journal);
  j["orphans"] = a.orphans;
  return j;
}

}  // namespace zelvane
