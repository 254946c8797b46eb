// The `zelvane_task` tool: the task board as agents see it. Reads the call's
// arguments, runs the secret scan over what add and plan would store, asks
// the board to act (claims on the process's shared claims table), and adds
// its own parts: a local acceptance run when the session knows the project's
// root, the lesson of a failed acceptance, the tasks a done made ready, and
// the settling of maintenance tasks. Any thread; no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/claims.h"
#include "json/value.h"
#include "tools/session.h"
#include "tools/tool_args.h"
#include "tools/tool_rows.h"
#include "tools/tool_result.h"

namespace zelvane::tools {

// The whole tool is arms::task (arms.h); `branch` is the branch the
// dispatcher resolved.

// `<namespace>:task:<id>` from the required `id`, or the reader's message.
Result<std::string, std::string> task_key_from_args(Args<TaskArgs>& args, std::string_view ns);

// The session's identity on the board: its label and client id.
board::Claimant session_claimant(const ToolSession& session);

// Removes an `acceptance` argument from a `zelvane_task` call. Every edge
// that takes calls from an agent applies it: an acceptance result counts
// only when this program ran the command itself.
void drop_agent_acceptance(std::string_view tool, ordered_json& args);

// The maintenance part of done, with the `fork` the call names: an outcome
// when the task is a maintenance task still to be done, else nothing (done
// goes on as usual).
std::optional<ToolOutcome> maintenance_done(ToolSession& session, const std::string& branch, std::string_view ns,
                                            std::string_view key, const board::Claimant& claimant,
                                            const std::optional<std::string>& fork);

}  // namespace zelvane::tools
