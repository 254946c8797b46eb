// Reading and writing the fact and seen records.
#include "records/fact.h"

#include "json/record.h"

namespace zelvane {

namespace {

using A = JsonAbsent;
constexpr JsonField<FactRecord> kFactFields[] = {
    {"order", json_member<&FactRecord::order, &read_json_u64>, A::kRequired, A::kRequired},
    {"hashes", json_member<&FactRecord::hashes, &read_json_map<&read_json_optional<&read_json_string>>>,
     A::kRequired, A::kRequired},
};
constexpr JsonRecordShape<FactRecord> kFactShape{"FactRecord", kFactFields};

constexpr JsonField<SeenRecord> kSeenFields[] = {
    {"commit", json_member<&SeenRecord::commit, &read_json_string>, A::kRequired, A::kRequired},
    {"seq", json_member<&SeenRecord::seq, &read_json_u64>, A::kRequired, A::kRequired},
    {"order", json_member<&SeenRecord::order, &read_json_u64>, A::kRequired, A::kRequired},
};
constexpr JsonRecordShape<SeenRecord> kSeenShape{"SeenRecord", kSeenFields};

}  // namespace

Result<FactRecord, JsonError> read_fact_record(JsonReader& r) { return read_json_struct(r, kFactShape); }
Result<SeenRecord, JsonError> read_seen_record(JsonReader& r) { return read_json_struct(r, kSeenShape); }

ordered_json fact_record_to_json(const FactRecord& f) {
  ordered_json hashes = ordered_json::object();
  for (const auto& [path, hash] : f.hashes)
    append_member(hashes, path, hash ? ordered_json(*hash) : ordered_json(nullptr));
  ordered_json j = ordered_json::object();
  j["order"] = f.order;
  j["hashes"] = std::move(hashes);
  return j;
}

ordered_json seen_record_to_json(const SeenRecord& s) {
  ordered_json j = ordered_json::object();
  j["commit"] = s.commit;
  j["seq"] = s.seq;
  j["order"] = s.order;
  return j;
}

}  // namespace zelvane
