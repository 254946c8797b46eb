// Forking a session's memory before a risky step: the fork's name
// ("autopilot/<base>/<n>", never nested), the branch made at the session's
// current head with its read marks, the session moved onto it, and the
// notice, event and journal entry that tell of it. Runs on the daemon's
// blocking pool; the session's autopilot lock is held only for short reads
// and writes of its state, never across a store call that writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "autopilot/context.h"
#include "tools/session.h"

namespace zelvane::autopilot {

// How many names one fork tries when another writer takes the chosen name
// between the choice and the creation.
inline constexpr int kForkNameAttempts = 64;

// What every autopilot fork's name begins with.
inline constexpr std::string_view kForkPrefix = "autopilot/";

// The fork base of an autopilot fork name ("autopilot/main/3" gives "main"),
// or none for any other name.
std::optional<std::string> fork_base_name(std::string_view branch);

struct RiskyStep {
  std::string rule;    // the rule's name, or "edits"
  std::string action;  // the one-line command, or the edit sweep's text
  std::optional<std::string> tool_use_id;
  tools::ForkKind kind = tools::ForkKind::kCommand;
};

// Forks the session's current branch and moves the session onto the fork,
// unless a fork that still exists protects it already ("protected" notice).
// Gives the new branch, or none (protected, or the fork failed: the notice
// and a failed event say why).
std::optional<std::string> fork_before_risky_step(const EngineContext& context, tools::ToolSession& session,
                                                  std::string_view ns, const RiskyStep& step);

}  // namespace zelvane::autopilot
