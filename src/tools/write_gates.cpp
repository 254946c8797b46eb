#include "tools/write_gates.h"

#include "tools/args.h"

namespace zelvane::tools {

Status<ToolError> scan_write(const ordered_json& args, std::span<const upkeep::ScanField> fields) {
  auto given = string_arg(args, "allow_secret");
  if (!given.ok()) return Err(ToolError(ToolError::Message{std::move(given).error()}));
  auto allowed = upkeep::allow_list(given->has_value() ? std::optional<std::string_view>(**given) : std::nullopt);
  if (!allowed.ok()) return Err(ToolError(ToolError::SecretRefused{std::move(allowed).error()}));
  auto scanned = upkeep::scan_fields(fields, *allowed);
  if (!scanned.ok()) return Err(ToolError(ToolError::SecretRefused{std::move(scanned).error()}));
  return {};
}

std::optional<std::string> value_size_refusal(size_t size) {
  if (size <= kMaxValueBytes) return std::nullopt;
  return "the value is " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxValueBytes) +
         " bytes (4 MiB) one key can hold; store it in parts under several keys, or keep it in a file and store "
         "its path";
}

Status<ToolError> scan_put_fields(const ordered_json& args, std::string_view key, std::string_view value,
                                  const std::vector<std::pair<std::string, std::string>>& meta) {
  std::vector<upkeep::ScanField> fields;
  fields.reserve(2 + 2 * meta.size());
  fields.push_back({"key", key});
  fields.push_back({"value", value});
  for (const auto& [name, text] : meta) {
    fields.push_back({std::string(kMetaKeyField), name});
    fields.push_back({"meta." + name, text});
  }
  return scan_write(args, fields);
}

Status<ToolError> scan_lesson_field(const ordered_json& args, std::string_view lesson) {
  const upkeep::ScanField field{"lesson", lesson};
  return scan_write(args, std::span(&field, 1));
}

Status<ToolError> scan_handoff_fields(
    const ordered_json& args, std::string_view summary,
    const std::vector<std::pair<std::string_view, const std::vector<std::string>*>>& lists) {
  std::vector<upkeep::ScanField> fields;
  fields.push_back({"summary", summary});
  for (const auto& [name, items] : lists)
    for (size_t i = 0; i < items->size(); ++i) fields.push_back({upkeep::item_field(name, i), (*items)[i]});
  return scan_write(args, fields);
}

}  // namespace zelvane::tools
