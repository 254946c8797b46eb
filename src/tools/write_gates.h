// The gates of the writing tools: the size a value may have, and the secret
// scan, which works out from `allow_secret` the rules it may pass and scans
// the texts the tool is about to store, in the tool's field order; and the
// preparation of a put. Used by the handlers, the task tool and the command
// line's own put. Pure apart from the once-per-process policy and rules; any
// thread.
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
#include "tools/tool_args.h"
#include "tools/tool_rows.h"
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

// Works out the rules `allow_secret` passes, then scans the fields in order:
// the first finding, an unknown rule id or the policy's refusal is a
// SecretRefused error.
using AllowSecret = std::optional<std::string>;
Status<ToolError> scan_write(const AllowSecret& allow_secret, std::span<const upkeep::ScanField> fields);

// `lesson`.
Status<ToolError> scan_lesson_field(const AllowSecret& allow_secret, std::string_view lesson);
// `summary`, then each item of done, next, blockers and questions as
// "done[0]", "next[1]", ...
Status<ToolError> scan_handoff_fields(const AllowSecret& allow_secret, std::string_view summary,
                                      const std::vector<std::pair<std::string_view, const std::vector<std::string>*>>& lists);

// The preparation of a put whose key and value are read, in two steps, so
// that the command line can read its embedding text in between, where a
// call reads its `embedding`. The command line's put passes a record already
// read. First: reads `meta` and `allow_secret` and scans `key`, `value`,
// then for each meta entry its name (as "meta key") and its value (as
// "meta.<name>").
Status<ToolError> scan_put(Args<PutArgs>& a);
// Then: reads `importance`, `embedding` and `ttl_commits`, refuses a meta
// name that starts with `zelvane.` ("`{meta_label}{name}` is reserved: ..."),
// stamps the writer `client`, and moves the value into the request.
Result<PutRequest, ToolError> put_request(Args<PutArgs>& a, std::optional<std::string_view> client,
                                          std::string_view meta_label);

}  // namespace zelvane::tools
