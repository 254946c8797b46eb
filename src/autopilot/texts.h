// The autopilot's one-line texts: a command or check shortened to one line,
// the lesson kept when a step's check failed, and the JSON views of an open
// fork (the fork view, with the holding session's client id for `open`, or
// with the client's display name for the status view). Pure apart from the
// session reads, which take the session's own locks; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "records/daemon_protocol.h"
#include "tools/session.h"

namespace zelvane::autopilot {

// How long a one-line text may grow, in characters.
inline constexpr size_t kOneLineChars = 80;

// The words of `text` joined by single spaces; over 80 characters, its first
// 79 characters and "…".
std::string one_line(std::string_view text);

// "autopilot: `{action}` (rule: {rule}) failed", then the check (first 60
// characters of its one line), ", timed out[ after {} s]" or ", exit {}", and
// ": {}" with the first 100 characters of the last line's words.
std::string failed_check_lesson(const tools::OpenFork& fork, const protocol::CheckOutcome& check);

// "edits" or "command".
std::string_view fork_kind_word(tools::ForkKind kind);

// {"fork", "parent", "rule", "action", "kind"}.
ordered_json autopilot_fork_json(const tools::OpenFork& fork);

// The fork view with "session" (the session's client id), when the session
// has an open fork that fits `tool_use_id` (none: any fork); else nothing.
std::optional<ordered_json> open_fork_entry(tools::ToolSession& session,
                                            const std::optional<std::string>& tool_use_id);

// The fork view with "client" (the display name of the session's client
// name, or null), when the session has an open fork; else nothing.
std::optional<ordered_json> session_fork_entry(tools::ToolSession& session);

}  // namespace zelvane::autopilot
