// Reading and writing PersistArgs.
#include "records/persist_args.h"

#include <cmath>

#include "json/record.h"

namespace zelvane {

namespace {

using A = JsonAbsent;
constexpr JsonField<PersistArgs> kPersistArgsFields[] = {
    {"ephemeral", json_member<&PersistArgs::ephemeral, &read_json_bool>, A::kRequired, A::kRequired},
    {"data_dir", json_member<&PersistArgs::data_dir, &read_json_optional<&read_json_string>>, A::kDefault,
     A::kRequired},
    {"fsync", json_member<&PersistArgs::fsync, &read_json_string>, A::kRequired, A::kRequired},
    {"retention", json_member<&PersistArgs::retention, &read_json_u64>, A::kRequired, A::kRequired},
    {"memory_budget", json_member<&PersistArgs::memory_budget, &read_json_optional<&read_json_count>>,
     A::kDefault, A::kRequired},
    {"half_life", json_member<&PersistArgs::half_life, &read_json_f64>, A::kRequired, A::kRequired},
    {"idle_timeout", json_member<&PersistArgs::idle_timeout, &read_json_u64>, A::kRequired, A::kRequired},
};
constexpr JsonRecordShape<PersistArgs> kPersistArgsShape{"PersistArgs", kPersistArgsFields};

}  // namespace

Result<PersistArgs, JsonError> read_persist_args(JsonReader& r) {
  // Absent optional keys are absent, not the command line's defaults.
  PersistArgs start;
  start.data_dir.reset();
  start.memory_budget.reset();
  return read_json_struct(r, kPersistArgsShape, std::move(start));
}

std::optional<size_t> persist_args_field_visitor(std::string_view key) { return json_field_index(kPersistArgsShape, key); }

ordered_json persist_args_to_json(const PersistArgs& p) {
  ordered_json j = ordered_json::object();
  j["ephemeral"] = p.ephemeral;
  j["data_dir"] = p.data_dir ? ordered_json(*p.data_dir) : ordered_json(nullptr);
  j["fsync"] = p.fsync;
  j["retention"] = p.retention;
  j["memory_budget"] = p.memory_budget ? ordered_json(*p.memory_budget) : ordered_json(nullptr);
  j["half_life"] = std::isfinite(p.half_life) ? ordered_json(p.half_life) : ordered_json(nullptr);
  j["idle_timeout"] = p.idle_timeout;
  return j;
}

}  // namespace zelvane
