/*
 * Books a client's fact tally in the sidecar, first the stale and fresh marks and then the counts,
 * and afterwards announces each fact. Without a sink the bookkeeping still happens, and an
 * unreceived event is ignored.
 */
#include "tools/fact_report.h"

#include "tools/events.h"
#include "tools/usage.h"

namespace zelvane::tools {

void record_fact_report(SidecarState& sidecar, EventSink* events, std::string_view client, std::string_view ns,
                        const upkeep::FactTally& report) {
  if (report.facts.empty()) return;
  mark_facts_stale_or_fresh(sidecar, ns, report.facts);
  count_fact_marks(sidecar, ns, client, report.fresh, report.stale, report.unverified);
  if (events == nullptr) return;
  for (const auto& [key, state] : report.facts) {
    Event event = operation_event(client, ns);
    event.operation = "fact";
    event.key = key;
    event.detail = state;
    (void)events->send(event);
  }
}

}  // namespace zelvane::tools
