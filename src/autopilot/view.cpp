#include "autopilot/view.h"

#include <mutex>

#include "autopilot/fork.h"
#include "autopilot/texts.h"
#include "base/shell_quote.h"

namespace zelvane::autopilot {
namespace {

std::set<std::string> memory_branch_set(const BranchStore& store) {
  std::set<std::string> names;
  for (BranchInfo& info : store_branches(store)) names.insert(std::move(info.name));
  return names;
}

std::vector<std::string> orphans_of(SidecarState& sidecar, std::string_view ns) {
  std::lock_guard lock(sidecar.mu);
  auto it = sidecar.data.autopilot.find(std::string(ns));
  return it == sidecar.data.autopilot.end() ? std::vector<std::string>() : it->second.orphans;
}

ordered_json journal_of(SidecarState& sidecar, std::string_view ns) {
  ordered_json journal = ordered_json::array();
  std::lock_guard lock(sidecar.mu);
  auto it = sidecar.data.autopilot.find(std::string(ns));
  if (it == sidecar.data.autopilot.end()) return journal;
  for (const JournalEntry& entry : it->second.journal) journal.push_back(journal_entry_to_json(entry));
  return journal;
}


std::string discard_command(std::string_view branch) {
  return "zelvane discard " + shell_quoted(branch) + " --lesson \"<what it taught>\"";
}

}  // namespace

ordered_json orphan_row(std::string_view branch) {
  ordered_json row = ordered_json::object();
  row["branch"] = branch;
  row["why"] = kOrphanWhy;
  row["merge_then_discard"] =
      ordered_json::array({"zelvane merge " + shell_quoted(branch) + " --branch main", discard_command(branch)});
  row["discard"] = discard_command(branch);
  return row;
}

ordered_json autopilot_view(const EngineContext& context, std::string_view ns) {
  ordered_json open = ordered_json::array();
  for (const auto& session : live_sessions(context)) {
    if (tools::session_namespace(*session) != ns) continue;
    if (auto entry = session_fork_entry(*session)) open.push_back(std::move(*entry));
  }
  const std::set<std::string> names = memory_branch_set(*context.store);
  ordered_json orphans = ordered_json::array();
  for (const std::string& orphan : orphans_of(*context.sidecar, ns)) {
    if (names.contains(orphan)) orphans.push_back(orphan_row(orphan));
  }
  ordered_json kept = ordered_json::array();
  for (const std::string& name : names) {
    if (name.starts_with(kForkPrefix)) kept.push_back(name);
  }
  ordered_json view = ordered_json::object();
  view["namespace"] = ns;
  view["open"] = std::move(open);
  view["kept_forks"] = std::move(kept);
  view["orphans"] = std::move(orphans);
  view["journal"] = journal_of(*context.sidecar, ns);
  return view;
}

ordered_json handle_status_action(const EngineContext& context, const protocol::StatusRequest& request) {
  if (request.repo) update_orphans(context, request.ns, *request.repo, request.git_branches);
  return autopilot_view(context, request.ns);
}

std::vector<std::string> orphan_names(const std::set<std::string>& followed, const std::set<std::string>& memory,
                                      const std::set<std::string>& git) {
  std::vector<std::string> out;
  for (const std::string& name : followed) {
    if (memory.contains(name) && !git.contains(name)) out.push_back(name);
  }
  return out;
}

void update_orphans(const EngineContext& context, std::string_view ns, std::string_view repo,
                    const std::optional<std::vector<std::string>>& git_branches) {
  if (!git_branches) return;
  const std::set<std::string> git(git_branches->begin(), git_branches->end());
  const std::set<std::string> memory = memory_branch_set(*context.store);
  std::set<std::string> followed;
  {
    std::lock_guard lock(context.sidecar->mu);
    auto it = context.sidecar->data.followed.find(std::string(repo));
    if (it != context.sidecar->data.followed.end()) followed = it->second;
  }
  set_orphans(*context.sidecar, ns, orphan_names(followed, memory, git));
}

void set_orphans(SidecarState& sidecar, std::string_view ns, std::vector<std::string> orphans) {
  std::lock_guard lock(sidecar.mu);
  AutopilotSide& side = sidecar.data.autopilot[std::string(ns)];
  if (side.orphans == orphans) return;
  side.orphans = std::move(orphans);
  sidecar.changed = true;
}

}  // namespace zelvane::autopilot
