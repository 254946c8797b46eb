// The one entry of a tool call: call_tool runs a tool by name on a session
// and gives its ToolOutcome, a JSON result or one of four ToolErrors; and how
// each caller turns an outcome into its reply (a JSON-RPC error, or a tool
// result flagged as an error).
//
// Threads: any thread may call, several calls of one session at once (see
// session.h); nothing here holds a lock across the store or an event send.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.h"
#include "tools/session.h"
#include "tools/tool_result.h"
#include "upkeep/secret_scan.h"
#include "zelvane/result.h"

namespace zelvane::tools {

// Runs one call: dispatches it, then sends its events, records the client's
// seen mark, marks facts (with a project root), and adds "current_branch" and
// pending autopilot notes to an object result. `arguments` must be an object.
ToolOutcome call_tool(ToolSession& session, std::string_view name, const ordered_json& arguments);

// Whether a call of `name` may wait long on something outside the store: a
// task's acceptance command (`zelvane_task`). Every other tool works on the
// store and reads at most the project's files.
bool tool_may_wait(std::string_view name);

// Whether a call is brief enough to run on the thread that serves its
// connection: a get, a delete, or a put that names no source files (the
// same operations the daemon's command route runs in place); only the get
// when `writes_wait_for_flush` (see exec::is_brief_operation).
bool tool_call_is_brief(std::string_view name, const ordered_json& arguments, bool writes_wait_for_flush);

// The dispatcher alone: name check, branch resolution, the tool's arm.
ToolOutcome dispatch_tool(ToolSession& session, std::string_view name, const ordered_json& arguments);

// The namespace a call works on: `namespace` when it is a usable name, the
// session's when absent or null; else the Message text ("`namespace` must be
// a string, got {}", or "`namespace` `{}` is not usable: {}").
Result<std::string, std::string> namespace_argument(const ToolSession& session, const ordered_json& arguments);

// --- replies ---------------------------------------------------------------------

// The JSON-RPC error code of a request whose tool or arguments do not fit.
inline constexpr int kJsonRpcInvalidParams = -32602;

// UnknownTool and Message are errors of the request: JSON-RPC errors with
// code -32602 and the error's text. StoreFailure and SecretRefused are the
// tool's answer: a result flagged as an error, holding tool_error_object.
inline bool is_request_error(const ToolError& error) {
  return error.kind() == ToolErrorKind::UnknownTool || error.kind() == ToolErrorKind::Message;
}

// {"error": text, "tool": tool name} and, for a matched secret rule, "secret":
// {"rule", "field", "line", "column"}.
ordered_json tool_error_object(const ToolError& error, std::string_view tool);

// {"rule", "field", "line", "column"} of a finding.
ordered_json secret_finding_json(const upkeep::SecretFinding& finding);

}  // namespace zelvane::tools
