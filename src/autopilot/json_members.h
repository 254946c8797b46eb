// Reading the members of the JSON the autopilot is handed (requests, hook
// events, daemon replies) where a member of the wrong kind counts as absent.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace zelvane::autopilot {

// The member `key`, or null when it is absent or `object` is not an object.
inline const ordered_json* member(const ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member `key` when it is an object, else null.
inline const ordered_json* object_member(const ordered_json& object, std::string_view key) {
  const ordered_json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

// A JSON integer that fits a signed 64-bit number, and not one written with
// a fraction or an exponent.
inline std::optional<int64_t> whole_i64(const ordered_json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value.get<int64_t>();
}

}  // namespace zelvane::autopilot
