// The briefing, maintenance and autopilot records of the sidecar state
// (Briefing, Maintenance, AutopilotSide and its JournalEntry items). Every
// field has a default: no key is required and a short array is filled with
// defaults. Readers and writers; pure, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/value.h"

namespace zelvane {

struct Briefing {
  uint64_t order = 0;
  uint64_t seq = 0;
  std::string branch;
  std::string to;
  uint64_t bytes = 0;
  std::vector<std::string> keys;
  std::optional<std::string> handoff;
  std::optional<uint64_t> since_commits;
  std::map<std::string, uint64_t> omitted;
  std::optional<std::string> task;
  bool operator==(const Briefing&) const = default;
};

struct Maintenance {
  bool off = false;
  std::map<std::string, std::string> fired;
  uint64_t next = 0;
  bool operator==(const Maintenance&) const = default;
};

struct JournalEntry {
  uint64_t order = 0;
  std::string time;
  std::string kind;
  std::optional<std::string> branch;
  std::string detail;
  bool operator==(const JournalEntry&) const = default;
};

struct AutopilotSide {
  std::vector<JournalEntry> journal;
  std::vector<std::string> orphans;
  bool operator==(const AutopilotSide&) const = default;
};

Result<Briefing, JsonError> read_briefing(JsonReader& r);
Result<Maintenance, JsonError> read_maintenance(JsonReader& r);
Result<AutopilotSide, JsonError> read_autopilot_side(JsonReader& r);
Result<JournalEntry, JsonError> read_journal_entry(JsonReader& r);

// "order" 0 ... "task" 9; any other key is skipped.
std::optional<size_t> briefing_field(std::string_view key);

ordered_json briefing_to_json(const Briefing& b);
ordered_json maintenance_to_json(const Maintenance& m);
ordered_json journal_entry_to_json(const JournalEntry& e);
ordered_json autopilot_side_to_json(const AutopilotSide& a);

}  // namespace zelvane
