// Memory following git: the `follow` action, sent by an agent's stdio proxy
// when the worktree's HEAD moved or git merged. The session's memory goes to
// the memory branch named like git's branch (forked from the branch git came
// from the first time), git's merges are repeated in memory, a detached HEAD
// is told once per detached period, and the worktree's reflog cursor and the
// repository's followed branches are kept in the sidecar state. Each thing
// done becomes a notice for the agent (also in the reply), an event and, for
// the successes and conflicts, a journal entry. Runs on the daemon's blocking
// pool; two requests may run at once, each step atomic only under its own
// lock. No lock is held across a store call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "autopilot/context.h"
#include "daemon/autopilot_port.h"
#include "json/value.h"
#include "records/daemon_protocol.h"
#include "tools/session.h"
#include "zelvane/result.h"

namespace zelvane::autopilot {

// How many branch names the followed set of one repository holds at most.
inline constexpr size_t kMaxFollowedBranches = 1000;

// The reply {"notes": [...]}, or 404 "no such session", then 400 "the
// request needs `branch`" when head is "branch" without one, before anything
// changed.
Result<ordered_json, daemon::AutopilotRefusal> autopilot_sync_git(const EngineContext& context,
                                                                  const protocol::FollowRequest& request);

// Moves the session's memory to `branch` (forking it when memory has none)
// and records it as followed in `repo`; the "follow" notice of what it did,
// or none when nothing was done (the session is there already, the name is
// an autopilot fork's). A name that git or memory refuses as a branch name
// changes nothing and gets a notice saying memory stays where it is.
std::optional<ordered_json> autopilot_follow_git(const EngineContext& context, tools::ToolSession& session,
                                                 std::string_view ns, std::string_view repo,
                                                 const std::string& branch, const std::optional<std::string>& from);

// The first live session whose client id is `id`, byte for byte.
std::shared_ptr<tools::ToolSession> find_session_by_id(const EngineContext& context, std::string_view id);

// Adds `branch` to the followed set of `repo` unless it is there or the set
// is full; marks the state changed only when it grew.
void add_followed(SidecarState& sidecar, const std::string& repo, const std::string& branch);

// Stores the worktree's reflog cursor; marks the state changed only when it
// differs from the stored one.
void set_reflog_cursor(SidecarState& sidecar, const std::string& worktree, uint64_t cursor);

}  // namespace zelvane::autopilot
