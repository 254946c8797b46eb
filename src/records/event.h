// The event record (Event): one line of the daemon's event stream, read
// from an already parsed value, and its writer. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zelvane {

struct Event {
  uint32_t schema = 0;
  std::string time;
  std::string kind;
  std::string client;
  std::optional<std::string> client_id;
  std::optional<std::string> namespace_;  // JSON key "namespace"
  std::optional<std::string> operation;
  std::optional<std::string> key;
  std::optional<std::string> branch;
  std::optional<std::string> detail;
  bool ok = false;
  std::optional<std::string> error;
  bool operator==(const Event&) const = default;
};

// Value mode: an object or an array; refusals carry no position.
Result<Event, JsonError> event_from_value(const ordered_json& v);

// "schema" 0 ... "error" 11; any other key is skipped.
std::optional<size_t> event_field_visitor(std::string_view key);

// The twelve keys in declaration order; absent values as null.
ordered_json event_to_json(const Event& e);

}  // namespace zelvane
