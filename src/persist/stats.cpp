#include "persist/stats.h"

namespace zelvane::persist {
namespace {

void add_counts(Counters& total, const Counters& c) {
  total.briefings += c.briefings;
  total.briefing_bytes += c.briefing_bytes;
  total.memory_bytes += c.memory_bytes;
  total.lessons_recorded += c.lessons_recorded;
  total.lessons_served += c.lessons_served;
  total.facts_fresh += c.facts_fresh;
  total.facts_stale += c.facts_stale;
  total.facts_unverified += c.facts_unverified;
  total.claims += c.claims;
  total.claim_conflicts += c.claim_conflicts;
  total.finds += c.finds;
  total.handoffs_picked_up += c.handoffs_picked_up;
}

}  // namespace

ordered_json sidecar_state_json(const SidecarState& state, std::optional<std::string_view> project) {
  std::lock_guard guard(state.mu);
  ordered_json projects = ordered_json::object();
  Counters total;
  for (const auto& [name, clients] : state.data.stats) {
    if (project && name != *project) continue;
    ordered_json of_project = ordered_json::object();
    for (const auto& [client, counters] : clients) {
      add_counts(total, counters);
      of_project[client] = serialize_counters(counters);
    }
    projects[name] = std::move(of_project);
  }
  ordered_json out = ordered_json::object();
  out["projects"] = std::move(projects);
  out["total"] = serialize_counters(total);
  return out;
}

}  // namespace zelvane::persist
