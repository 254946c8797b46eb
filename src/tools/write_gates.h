// The gates of the writing tools: the size a value may have, and the secret
// scan, which reads `allow_secret` from the call's arguments, works out the
// rules it may pass, and scans the texts the tool is about to store, in the
// tool's field order. Used by the dispatcher's arms, the task tool and the
// command line's own put. Pure apart from the once-per-process
// policy and rules; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tools/dispatch.h"
#include "upkeep/write_guard.h"

namespace zelvane::tools {

// The largest value one key holds. Every answer that carries a value (a get
// as text line and JSON, a tool result as structured content and as text)
// must fit the clients' answer cap with it, escaped as JSON at its worst.
inline constexpr size_t kMaxValueBytes = size_t{4} << 20;
// The refusal of a value of `size` bytes, when it is larger than that.
std::optional<std::string> value_size_refusal(size_t size);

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
