// The autopilot's state for one project namespace as one JSON object (the
// status view): the forks sessions hold open now, the autopilot forks left in
// memory, the orphaned memory branches with the commands that tidy them, and
// the namespace's journal. Also the refresh of a namespace's orphans from the
// git branches a request reports. Any thread; no lock is held across the
// whole build, so the parts of one view may reflect slightly different
// moments.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "autopilot/context.h"
#include "json/value.h"
#include "records/daemon_protocol.h"

namespace zelvane::autopilot {

inline constexpr std::string_view kOrphanWhy = "git branch deleted, or squash-merged: memory was not merged";

// {"namespace", "open", "kept_forks", "orphans", "journal"}.
ordered_json autopilot_view(const EngineContext& context, std::string_view ns);

// The view of the request's namespace, after refreshing its orphans when
// the request names a repository.
ordered_json handle_status_action(const EngineContext& context, const protocol::StatusRequest& request);

// {"branch", "why", "merge_then_discard", "discard"}; the commands carry the
// branch shell-quoted (shell_quoted), so a pasted command stays one word.
ordered_json orphan_row(std::string_view branch);

// Recomputes the namespace's orphans: the branches followed in `repo` that
// memory still has and `git_branches` does not. Without git's branches
// nothing changes.
void update_orphans(const EngineContext& context, std::string_view ns, std::string_view repo,
                    const std::optional<std::vector<std::string>>& git_branches);

// In byte order: the followed names that are memory names and not git names.
std::vector<std::string> orphan_names(const std::set<std::string>& followed, const std::set<std::string>& memory,
                                      const std::set<std::string>& git);

// Stores the namespace's orphan list; the state is marked changed only when
// the list differs.
void set_orphans(SidecarState& sidecar, std::string_view ns, std::vector<std::string> orphans);

}  // namespace zelvane::autopilot
