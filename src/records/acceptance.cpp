// Reading and writing Acceptance.
#include "records/acceptance.h"

#include "json/record.h"

namespace zelvane {

namespace {

using A = JsonAbsent;
// A row's position here is the index that acceptance_field returns, so moving a row changes what
// callers get: "exit_code" is 1 and "seconds" is 3.
constexpr JsonField<Acceptance> kAcceptanceFields[] = {
    {"command", json_member<&Acceptance::command, &read_json_string>, A::kRequired, A::kRequired},
    {"exit_code", json_member<&Acceptance::exit_code, &read_json_optional<&read_json_i32>>, A::kDefault,
     A::kRequired},
    {"timed_out", json_member<&Acceptance::timed_out, &read_json_bool>, A::kDefault, A::kDefault},
    {"seconds", json_member<&Acceptance::seconds, &read_json_u64>, A::kDefault, A::kDefault},
    {"output", json_member<&Acceptance::output, &read_json_string>, A::kDefault, A::kDefault},
};
constexpr JsonRecordShape<Acceptance> kAcceptanceShape{"Acceptance", kAcceptanceFields};

// Repeats the keys, their order and their absence rules from kAcceptanceFields, with converters
// that take a parsed value instead of a reader. A change to one table belongs in the other and in
// acceptance_to_json too, or the two input forms would stop agreeing.
constexpr JsonValueField<Acceptance> kAcceptanceValueFields[] = {
    {"command", json_value_member<&Acceptance::command, &string_from_value>, A::kRequired, A::kRequired},
    {"exit_code", json_value_member<&Acceptance::exit_code, &optional_from_value<&i32_from_value>>,
     A::kDefault, A::kRequired},
    {"timed_out", json_value_member<&Acceptance::timed_out, &bool_from_value>, A::kDefault, A::kDefault},
    {"seconds", json_value_member<&Acceptance::seconds, &u64_from_value>, A::kDefault, A::kDefault},
    {"output", json_value_member<&Acceptance::output, &string_from_value>, A::kDefault, A::kDefault},
};
constexpr JsonValueShape<Acceptance> kAcceptanceValueShape{"Acceptance", kAcceptanceValueFields};

}  // namespace

Result<Acceptance, JsonError> read_acceptance(JsonReader& r) { return read_json_struct(r, kAcceptanceShape); }

// Hands read_acceptance over as the reader for the non-null case, so an object or array here gives
// the same record and the same errors as a direct call.
Result<std::optional<Acceptance>, JsonError> acceptance_from_json(JsonReader& r) {
  return read_json_optional<&read_acceptance>(r);
}

Result<Acceptance, JsonError> acceptance_from_value(const ordered_json& v) {
  return read_json_value_struct(v, kAcceptanceValueShape);
}

std::optional<size_t> acceptance_field(std::string_view key) { return json_field_index(kAcceptanceShape, key); }

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
ordered_json acceptance_to_json(const Acceptance& a) {
  ordered_json j = ordered_json::object();
  j["command"] = a.command;
  // The test is for presence, not value: exit code 0 is written as 0.
  j["exit_code"] = a.exit_code ? ordered_json(*a.exit_code) : ordered_json(nullptr);
  j["timed_out"] = a.timed_out;
  j["seconds"] = a.seconds;
  j["output"] = a.output;
  return j;
}

}  // namespace zelvane
