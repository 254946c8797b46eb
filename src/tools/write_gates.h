// The secret-scan gates of the writing tools: each reads `allow_secret`
// from the call's arguments, works out the rules it may pass, and scans the
// texts the tool is about to store, in the tool's field order. Used by the
// dispatcher's arms and the task tool. Pure apart from the once-per-process
// policy and rules; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tools/dispatch.h"
#include "upkeep/write_guard.h"

namespace zelvane::tools {

// The field a finding in a meta entry's name is reported under; the name
// itself is not shown, since it is the text that looked like a credential.
inline constexpr std::string_view kMetaKeyField = "meta key";

// Reads `allow_secret` (a string, or absent or null; anything else is a
// Message error), then scans the fields in order: the first finding, an
// unknown rule id or the policy's refusal is a SecretRefused error.
Status<ToolError> scan_write(const ordered_json& args, std::span<const upkeep::ScanField> fields);

// `key`, `value`, then for each meta entry its name (as "meta key") and its
// value (as "meta.<name>").
Status<ToolError> scan_put_fields(const ordered_json& args, std::string_view key, std::string_view value,
                                  const std::vector<std::pair<std::string, std::string>>& meta);
// `lesson`.
Status<ToolError> scan_lesson_field(const ordered_json& args, std::string_view lesson);
// `summary`, then each item of done, next, blockers and questions as
// "done[0]", "next[1]", ...
Status<ToolError> scan_handoff_fields(const ordered_json& args, std::string_view summary,
                                      const std::vector<std::pair<std::string_view, const std::vector<std::string>*>>& lists);

}  // namespace zelvane::tools
