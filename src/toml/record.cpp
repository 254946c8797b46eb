/*
 * Holds the parts of record reading that do not depend on the record's type, for the templates in
 * record.h to call.
 */
#include "toml/record.h"

namespace zelvane::toml::toml_record_detail {

// No key was written, so the entry's spans are the date-time's own. The text is copied and `node`
// stays unchanged.
std::unique_ptr<TomlNode> datetime_as_table(const TomlNode& node) {
  auto table = std::make_unique<TomlNode>();
  table->kind = NodeKind::kTable;
  table->span = node.span;
  auto inner = std::make_unique<TomlNode>();
  inner->kind = NodeKind::kString;
  inner->text = node.text;
  inner->span = node.span;
  table->entries.emplace(std::string(kDateTimeKey), TableEntry{node.span, node.span, std::move(inner)});
  return table;
}

// Leaves the position unset; read_toml_fields points it at the key.
TomlReadError unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return TomlReadError("unknown field `" + std::string(key) + "`, there are no fields");
  return TomlReadError("unknown field `" + std::string(key) + "`, expected " + expected_words(keys));
}

// `fields` counts defaulted fields too, although the array may leave trailing ones off.
TomlReadError short_array(std::string_view name, size_t fields, size_t items, Span at) {
  return TomlReadError("invalid length " + std::to_string(items) + ", expected struct " + std::string(name) +
                           " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements"),
                       at);
}

}  // namespace zelvane::toml::toml_record_detail
