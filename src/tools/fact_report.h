// Fact reports: a client's word on which facts it found fresh, stale or
// unverified (the tally of upkeep::fact_freshness), recorded in the sidecar
// state's usage records and announced as "fact" events. Made by the tool
// layer after each call and by the daemon's report route for the stdio
// proxy. Any thread; each update takes the sidecar's lock briefly, never two
// locks at once, and none while an event is sent.
#pragma once

#include <string_view>

#include "persist/sidecar.h"
#include "tools/event_sink.h"
#include "upkeep/facts.h"

namespace zelvane::tools {

// Nothing for an empty report. Otherwise moves each reported key between the
// namespace's stale and fresh sets, adds the report's three counts to the
// counters of (namespace, client) and, when `events` is given, sends one
// "fact" event per (key, state) pair in report order.
void record_fact_report(SidecarState& sidecar, EventSink* events, std::string_view client, std::string_view ns,
                        const upkeep::FactTally& report);

}  // namespace zelvane::tools
