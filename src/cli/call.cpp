// Reading and writing the call record.
#include "cli/call.h"

#include "json/record.h"

namespace zelvane {

namespace {

// The record being read, with the Command reader its "command" field uses.
struct CallReading {
  Call call;
  // Null only until read_call stores its argument here. read_command_field calls it without a
  // test, so a null CommandReader must never be passed in.
  CommandReader read_command = nullptr;
};

Status<JsonError> read_branch(JsonReader& r, CallReading& c) {
  auto v = read_json_string(r);
  if (!v.ok()) return Err(std::move(v).error());
  c.call.branch = std::move(v).value();
  return {};
}

Status<JsonError> read_command_field(JsonReader& r, CallReading& c) {
  auto v = c.read_command(r);
  if (!v.ok()) return Err(std::move(v).error());
  c.call.command = std::move(v).value();
  return {};
}

// Goes through the optional reader because call_to_json writes null when there is no namespace,
// and that output must be readable here.
Status<JsonError> read_namespace(JsonReader& r, CallReading& c) {
  auto v = read_json_optional<&read_json_string>(r);
  if (!v.ok()) return Err(std::move(v).error());
  c.call.namespace_ = std::move(v).value();
  return {};
}

using A = JsonAbsent;
constexpr JsonField<CallReading> kFields[] = {
    {"branch", read_branch, A::kRequired, A::kRequired},
    {"command", read_command_field, A::kRequired, A::kRequired},
    {"namespace", read_namespace, A::kDefault, A::kRequired},
};
constexpr JsonRecordShape<CallReading> kShape{"Call", kFields};

}  // namespace

Result<Call, JsonError> read_call(std::string_view text, CommandReader read_command) {
  JsonReader r(text);
  CallReading start;
  start.read_command = read_command;
  auto v = read_json_struct(r, kShape, std::move(start));
  // The error goes through the same reader that did the reading, which fixes its position before
  // it leaves this function.
  if (!v.ok()) return Err(r.fix_position(std::move(v).error()));
  // A peek of -1 means the text has ended. A complete record followed by anything but white space,
  // such as a second `{`, is refused even though the record itself was read.
  if (r.peek_after_whitespace() != -1) return Err(r.peek_error(json_text::kTrailingCharacters));
  return std::move(v).value().call;
}

ordered_json call_to_json(const Call& call, CommandWriter write_command) {
  ordered_json j = ordered_json::object();
  j["branch"] = call.branch;
  j["command"] = write_command(call.command);
  // An unset namespace is written as an explicit null, so the object has the same three keys for
  // every call.
  j["namespace"] = call.namespace_ ? ordered_json(*call.namespace_) : ordered_json(nullptr);
  return j;
}

}  // namespace zelvane
