/*
 * Copies the counters into nested JSON and adds them up in one pass under the state's mutex, so
 * the total matches the listed projects, also when a project filter is given.
 */
#include "exec/usage_stats.h"

namespace zelvane::exec {
ordered_json usage_stats_json(const SidecarState& state, std::optional<std::string_view> project) {
  std::lock_guard guard(state.mu);
  ordered_json projects = ordered_json::object();
  Counters total;
  for (const auto& [name, clients] : state.data.stats) {
    if (project && name != *project) continue;
    ordered_json of_project = ordered_json::object();
    for (const auto& [client, counters] : clients) {
      // The sum follows the kCounterMembers table; a counter not listed there stays out of the
      // total.
      for (const CounterMember& m : kCounterMembers) total.*m.member += counters.*m.member;
      of_project[client] = serialize_counters(counters);
    }
    projects[name] = std::move(of_project);
  }
  ordered_json out = ordered_json::object();
  out["projects"] = std::move(projects);
  out["total"] = serialize_counters(total);
  return out;
}

}  // namespace zelvane::exec
