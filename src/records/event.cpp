// Reading and writing the event record.
#include "records/event.h"

namespace zelvane {

namespace {

using A = JsonAbsent;
// One reader shared by the seven optional text members. event_to_json writes null for an absent
// one, so reading back its output depends on null being accepted here.
constexpr auto kEventOptString = &optional_from_value<&string_from_value>;
// Row order matters beyond parsing, because event_field_visitor returns a row's position as the
// field index. Inserting or moving a row renumbers the fields after it.
constexpr JsonValueField<Event> kEventFields[] = {
    {"schema", json_value_member<&Event::schema, &u32_from_value>, A::kRequired, A::kRequired},
    {"time", json_value_member<&Event::time, &string_from_value>, A::kRequired, A::kRequired},
    {"kind", json_value_member<&Event::kind, &string_from_value>, A::kRequired, A::kRequired},
    {"client", json_value_member<&Event::client, &string_from_value>, A::kRequired, A::kRequired},
    {"client_id", json_value_member<&Event::client_id, kEventOptString>, A::kDefault, A::kDefault},
    {"namespace", json_value_member<&Event::namespace_, kEventOptString>, A::kDefault, A::kDefault},
    {"operation", json_value_member<&Event::operation, kEventOptString>, A::kDefault, A::kDefault},
    {"key", json_value_member<&Event::key, kEventOptString>, A::kDefault, A::kDefault},
    {"branch", json_value_member<&Event::branch, kEventOptString>, A::kDefault, A::kDefault},
    {"detail", json_value_member<&Event::detail, kEventOptString>, A::kDefault, A::kDefault},
    {"ok", json_value_member<&Event::ok, &bool_from_value>, A::kRequired, A::kRequired},
    {"error", json_value_member<&Event::error, kEventOptString>, A::kDefault, A::kDefault},
};
constexpr JsonValueShape<Event> kEventShape{"Event", kEventFields};

// Both branches name ordered_json because a string and nullptr share no common type for the
// conditional. A present but empty string stays "" and does not become null.
ordered_json or_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

}  // namespace

Result<Event, JsonError> event_from_value(const ordered_json& v) { return read_json_value_struct(v, kEventShape); }

// Scans the table for an exact, case-sensitive match: "client_id" passes rows 0 to 3 and returns
// 4, while "Client" matches nothing and yields nullopt.
std::optional<size_t> event_field_visitor(std::string_view key) {
  for (size_t i = 0; i < std::size(kEventFields); ++i)
    if (kEventFields[i].name == key) return i;
  return std::nullopt;
}

ordered_json event_to_json(const Event& e) {
  ordered_json j = ordered_json::object();
  j["schema"] = e.schema;
  j["time"] = e.time;
  j["kind"] = e.kind;
  j["client"] = e.client;
  j["client_id"] = or_null(e.client_id);
  // The member's trailing underscore avoids the C++ keyword; the key has none and must match the
  // table's "namespace" row.
  j["namespace"] = or_null(e.namespace_);
  j["operation"] = or_null(e.operation);
  j["key"] = or_null(e.key);
  j["branch"] = or_null(e.branch);
  j["detail"] = or_null(e.detail);
  j["ok"] = e.ok;
  j["error"] = or_null(e.error);
  return j;
}

}  // namespace zelvane
