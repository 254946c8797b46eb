// The daemon's endpoint record (the file zelvane.endpoint): its reader and
// its writer. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"
#include "zelvane/result.h"

namespace zelvane {

struct Endpoint {
  uint32_t version = 0;
  uint32_t pid = 0;
  std::optional<uint16_t> port;
  std::optional<std::string> token;
  std::optional<std::string> read_token;
  uint64_t started_unix = 0;
  std::optional<std::string> zelvane_version;
  std::optional<std::string> page_build;
  bool operator==(const Endpoint&) const = default;
};

// The whole file's text in; only white space may follow the record.
Result<Endpoint, JsonError> read_endpoint(std::string_view text);

// The key of the object form naming field `i`, or none (the key is skipped).
std::optional<size_t> endpoint_field_visitor(std::string_view key);

// The eight keys in declaration order, an absent value's key left out: the
// form of the file zelvane.endpoint.
ordered_json endpoint_to_json(const Endpoint& e);

}  // namespace zelvane
