// Settling one fork after its step: merged into its parent when the check
// passed, discarded with a lesson when it failed, kept for a person to judge
// when no check ran, or reported gone when the branch has vanished. Each
// settlement queues one notice for the session and returns one reply object;
// events and a journal entry report it too. Runs on the daemon's blocking
// pool; two settlements may run at once. The session's autopilot lock is held
// only while the notice is appended.
#pragma once

#include <string>
#include <string_view>

#include "autopilot/context.h"
#include "json/value.h"
#include "records/daemon_protocol.h"
#include "tools/session.h"

namespace zelvane::autopilot {

// How many conflicting keys the conflict note names.
inline constexpr size_t kNamedConflictKeys = 5;

// Settles `fork` (a copy of the session's open fork) by the settle
// request's outcome ("passed", "failed", anything else as "none"), whose
// check facts word the label and the lesson. Never fails: every failure is
// told in the notice, the reply, the events and the journal.
ordered_json autopilot_settle(const EngineContext& context, tools::ToolSession& session, std::string_view ns,
                              const tools::OpenFork& fork, const protocol::SettleRequest& request);

// Moves every live session whose current branch is `from` onto `to`.
void move_sessions_to(const EngineContext& context, std::string_view from, const std::string& to);

// The first `n` keys, each written "`{}`", joined by ", ".
std::string quoted_keys(const std::vector<std::string>& keys, size_t n);

}  // namespace zelvane::autopilot
