// Reading and writing the endpoint record.
#include "records/endpoint.h"

#include "json/record.h"

namespace zelvane {

namespace {

using A = JsonAbsent;

// Ties each JSON key to its member and the function that reads it. The three non-optional members
// are required, while the five optional ones may be missing, which endpoint_to_json relies on when
// it leaves their keys out. A key renamed here must be renamed there too.
constexpr JsonField<Endpoint> kEndpointFields[] = {
    {"version", json_member<&Endpoint::version, &read_json_u32>, A::kRequired, A::kRequired},
    {"pid", json_member<&Endpoint::pid, &read_json_u32>, A::kRequired, A::kRequired},
    {"port", json_member<&Endpoint::port, &read_json_optional<&read_json_u16>>, A::kDefault, A::kDefault},
    {"token", json_member<&Endpoint::token, read_json_optional_string>, A::kDefault, A::kDefault},
    {"read_token", json_member<&Endpoint::read_token, read_json_optional_string>, A::kDefault, A::kDefault},
    {"started_unix", json_member<&Endpoint::started_unix, &read_json_u64>, A::kRequired, A::kRequired},
    {"zelvane_version", json_member<&Endpoint::zelvane_version, read_json_optional_string>, A::kDefault, A::kDefault},
    {"page_build", json_member<&Endpoint::page_build, read_json_optional_string>, A::kDefault, A::kDefault},
};
constexpr JsonRecordShape<Endpoint> kEndpointShape{"Endpoint", kEndpointFields};

Result<Endpoint, JsonError> read_endpoint_record(JsonReader& r) { return read_json_struct(r, kEndpointShape); }

}  // namespace

Result<Endpoint, JsonError> read_endpoint(std::string_view text) {
  return read_json_record<Endpoint>(text, &read_endpoint_record);
}

// Looks the key up through the same shape the reader uses, so the row order in kEndpointFields
// decides the numbers: "version" is field 0 and "page_build" field 7.
std::optional<size_t> endpoint_field_visitor(std::string_view key) { return json_field_index(kEndpointShape, key); }

ordered_json endpoint_to_json(const Endpoint& e) {
  // An ordered_json object keeps insertion order, so the order of the assignments below is the key
  // order in the file.
  ordered_json j = ordered_json::object();
  j["version"] = e.version;
  j["pid"] = e.pid;
  // Tests presence, not value: a port holding 0 is still written, and so is a token holding an
  // empty string.
  if (e.port) j["port"] = *e.port;
  if (e.token) j["token"] = *e.token;
  if (e.read_token) j["read_token"] = *e.read_token;
  j["started_unix"] = e.started_unix;
  if (e.zelvane_version) j["zelvane_version"] = *e.zelvane_version;
  if (e.page_build) j["page_build"] = *e.page_build;
  return j;
}

}  // namespace zelvane
