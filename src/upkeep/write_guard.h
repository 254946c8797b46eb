// The write guard: which secret rules a write may pass (`allow_secret`,
// subject to the machine policy's secret-overrides switch) and the scan of
// the fields a write is about to store, first finding first. Used by the
// tools, the board, the briefings and the command line's plan writer.
// Pure apart from the once-per-process policy and rules; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persist/policy.h"
#include "upkeep/secret_scan.h"
#include "zelvane/result.h"

namespace zelvane::upkeep {

// One text a write is about to store, under the name a refusal shows.
struct ScanField {
  std::string name;
  std::string_view text;
};

// The rule ids named by `allow_secret` (split at commas, pieces trimmed,
// empty pieces skipped, each a rule id), in order. Nothing given: no
// overrides, and the policy is not consulted. Given at all while the policy
// switches secret overrides off, or cannot be read: PolicyRefused.
Result<std::vector<std::string>, SecretError> allow_list(std::optional<std::string_view> allow_secret,
                                                         const PolicyOutcome& policy = machine_policy());

// The first finding (or the rules' load error) over the fields in order.
Status<SecretError> scan_fields(std::span<const ScanField> fields, std::span<const std::string> allowed);

// A field of a list item: "{}[{}]".
std::string item_field(std::string_view list, size_t index);

}  // namespace zelvane::upkeep
