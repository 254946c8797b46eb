// The fact and seen records of the sidecar state (FactRecord, SeenRecord):
// the only sidecar records with required fields. Readers and writers; pure,
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "json/reader.h"
#include "json/value.h"

namespace zelvane {

struct FactRecord {
  uint64_t order = 0;
  std::map<std::string, std::optional<std::string>> hashes;  // path -> hash or none
  bool operator==(const FactRecord&) const = default;
};

struct SeenRecord {
  std::string commit;
  uint64_t seq = 0;
  uint64_t order = 0;
  bool operator==(const SeenRecord&) const = default;
};

Result<FactRecord, JsonError> read_fact_record(JsonReader& r);
Result<SeenRecord, JsonError> read_seen_record(JsonReader& r);

ordered_json fact_record_to_json(const FactRecord& f);
ordered_json seen_record_to_json(const SeenRecord& s);

}  // namespace zelvane
