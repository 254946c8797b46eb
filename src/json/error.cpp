// Wording of JSON refusals.
#include "json/error.h"

namespace zelvane {

std::string JsonError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonError json_invalid_type(std::string_view unexpected, std::string_view expected) {
  return JsonError{"invalid type: " + std::string(unexpected) + ", expected " + std::string(expected)};
}
JsonError json_invalid_value(std::string_view unexpected, std::string_view expected) {
  return JsonError{"invalid value: " + std::string(unexpected) + ", expected " + std::string(expected)};
}
JsonError json_invalid_length(size_t length, std::string_view expected) {
  return JsonError{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}
JsonError json_missing_field(std::string_view name) {
  return JsonError{"missing field `" + std::string(name) + "`"};
}
JsonError json_duplicate_field(std::string_view name) {
  return JsonError{"duplicate field `" + std::string(name) + "`"};
}
JsonError json_unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  std::string msg = "unknown field `" + std::string(key) + "`, ";
  msg += fields.empty() ? "there are no fields" : "expected " + name_list(fields);
  return JsonError{std::move(msg)};
}
JsonError json_unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string msg = "unknown variant `" + std::string(name) + "`, ";
  msg += variants.empty() ? "there are no variants" : "expected " + name_list(variants);
  return JsonError{std::move(msg)};
}

}  // namespace zelvane
