/*
 * Prepares and checks what the writing tools are about to store. Each scan function gathers its
 * texts as named fields and passes them to scan_write, which first settles the rules
 * `allow_secret` lets through and then scans. A put takes two calls on the same arguments:
 * scan_put, then put_request, which moves the value out and so has to come second.
 */
#include "tools/write_gates.h"

#include "tools/args.h"
#include "upkeep/facts.h"

namespace zelvane::tools {

// A refusal from allow_list returns before any field is looked at, so a bad `allow_secret` is
// reported even when the texts hold no finding.
Status<ToolError> scan_write(const AllowSecret& allow_secret, std::span<const upkeep::ScanField> fields) {
  auto allowed = upkeep::allow_list(allow_secret ? std::optional<std::string_view>(*allow_secret) : std::nullopt);
  if (!allowed.ok()) return Err(ToolError(ToolError::SecretRefused{std::move(allowed).error()}));
  auto scanned = upkeep::scan_fields(fields, *allowed);
  if (!scanned.ok()) return Err(ToolError(ToolError::SecretRefused{std::move(scanned).error()}));
  return {};
}

// An empty result means the value fits. The limit itself is accepted: 4194304 bytes pass and
// 4194305 are refused.
std::optional<std::string> value_size_refusal(size_t size) {
  if (size <= kMaxValueBytes) return std::nullopt;
  return "the value is " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxValueBytes) +
         " bytes (4 MiB) one key can hold; store it in parts under several keys, or keep it in a file and store "
         "its path";
}

Status<ToolError> scan_lesson_field(const AllowSecret& allow_secret, std::string_view lesson) {
  const upkeep::ScanField field{"lesson", lesson};
  return scan_write(allow_secret, std::span(&field, 1));
}

Status<ToolError> scan_handoff_fields(
    const AllowSecret& allow_secret, std::string_view summary,
    const std::vector<std::pair<std::string_view, const std::vector<std::string>*>>& lists) {
  std::vector<upkeep::ScanField> fields;
  fields.push_back({"summary", summary});
  // The list pointers are followed without a check, so none may be null; an empty list adds no
  // field.
  for (const auto& [name, items] : lists)
    for (size_t i = 0; i < items->size(); ++i) fields.push_back({upkeep::item_field(name, i), (*items)[i]});
  return scan_write(allow_secret, fields);
}

Status<ToolError> scan_put(Args<PutArgs>& a) {
  ZELVANE_READ(a, &PutArgs::meta, &PutArgs::allow_secret);
  std::vector<upkeep::ScanField> fields;
  // Key and value, then two fields for each meta entry: three entries make 8.
  fields.reserve(2 + 2 * a->meta.size());
  fields.push_back({"key", a->key});
  fields.push_back({"value", a->value});
  for (const auto& [name, text] : a->meta) {
    fields.push_back({std::string(kMetaKeyField), name});
    fields.push_back({"meta." + name, text});
  }
  return scan_write(a->allow_secret, fields);
}

Result<PutRequest, ToolError> put_request(Args<PutArgs>& a, std::optional<std::string_view> client,
                                          std::string_view meta_label) {
  ZELVANE_READ(a, &PutArgs::importance, &PutArgs::embedding, &PutArgs::ttl_commits);
  // From here on `a` no longer holds the value, even if a meta name is refused below.
  PutRequest request(std::move(a.record().value));
  if (a->importance) request.importance = *a->importance;
  if (a->embedding) request = put_with_embedding(std::move(request), *a->embedding);
  request.ttl_commits = a->ttl_commits;
  for (const auto& [name, text] : a->meta) {
    if (name.starts_with(upkeep::kReservedMetaPrefix))
      return Err(ToolError(ToolError::Message{"`" + std::string(meta_label) + name +
                                              "` is reserved: keys starting with `" +
                                              std::string(upkeep::kReservedMetaPrefix) +
                                              "` are set by Zelvane itself"}));
    request.meta[name] = text;
  }
  // Written after the caller's entries, so the stamp is what stands under this name.
  if (client) request.meta[std::string(upkeep::kMetaBy)] = std::string(*client);
  return request;
}

}  // namespace zelvane::tools
