#include "daemon/fact_report.h"

#include "daemon/events.h"

namespace zelvane::daemon {

void mark_facts_stale_or_fresh(SidecarState& sidecar, const std::string& ns,
                               const std::vector<std::pair<std::string, std::string>>& facts) {
  std::lock_guard lock(sidecar.mu);
  TextSet& stale = sidecar.data.stale[ns];
  TextSet& fresh = sidecar.data.fresh[ns];
  for (const auto& [key, state] : facts) {
    if (state == "stale") {
      if (stale.size() < kFactSetLimit) stale.insert(key);
      fresh.erase(key);
    } else if (state == "fresh") {
      stale.erase(key);
      if (fresh.size() < kFactSetLimit) fresh.insert(key);
    }
  }
  sidecar.changed = true;
}

void add_fact_report_counts(SidecarState& sidecar, const std::string& ns, const std::string& client,
                            const FactReport& report) {
  std::lock_guard lock(sidecar.mu);
  Counters& counters = sidecar.data.stats[ns][client];
  counters.facts_fresh += report.fresh;
  counters.facts_stale += report.stale;
  counters.facts_unverified += report.unverified;
  sidecar.changed = true;
}

void record_fact_report(SidecarState& sidecar, EventHub* events, const std::string& client, const std::string& ns,
                        const FactReport& report) {
  if (report.facts.empty()) return;
  mark_facts_stale_or_fresh(sidecar, ns, report.facts);
  add_fact_report_counts(sidecar, ns, client, report);
  if (events == nullptr) return;
  for (const auto& [key, state] : report.facts) {
    Event event = operation_event(client, ns);
    event.operation = "fact";
    event.key = key;
    event.detail = state;
    (void)events->send(event);
  }
}

}  // namespace zelvane::daemon
