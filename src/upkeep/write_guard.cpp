#include "upkeep/write_guard.h"

#include <algorithm>

#include "platform/unicode.h"

namespace zelvane::upkeep {

Result<std::vector<std::string>, SecretError> allow_list(std::optional<std::string_view> allow_secret,
                                                         const PolicyOutcome& policy) {
  std::vector<std::string> ids;
  if (!allow_secret) return ids;
  if (!policy_allows(policy, PolicyFeature::SecretOverrides))
    return Err(SecretError(SecretError::PolicyRefused{policy_refusal_text(policy, PolicyFeature::SecretOverrides)}));
  const auto known = secret_rule_ids();
  std::string_view rest = *allow_secret;
  while (true) {
    const size_t comma = rest.find(',');
    const auto piece = platform::trim_whitespace(rest.substr(0, comma));
    if (!piece.empty()) {
      if (std::find(known.begin(), known.end(), piece) == known.end())
        return Err(SecretError(SecretError::UnknownRule{std::string(piece)}));
      ids.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

Status<SecretError> scan_fields(std::span<const ScanField> fields, std::span<const std::string> allowed) {
  for (const auto& f : fields) ZELVANE_TRY(scan_for_secrets(f.name, f.text, allowed));
  return {};
}

std::string item_field(std::string_view list, size_t index) {
  return std::string(list) + "[" + std::to_string(index) + "]";
}

}  // namespace zelvane::upkeep
