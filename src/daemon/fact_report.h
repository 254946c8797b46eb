// Fact reports: a client's word on which facts it found fresh, stale or
// unverified, recorded in the sidecar state (the stale and fresh sets and the
// usage counters) and announced as "fact" events. Any thread; each update
// takes the sidecar's lock briefly, never two locks at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "daemon/event_hub.h"
#include "persist/sidecar.h"

namespace zelvane::daemon {

struct FactReport {
  std::vector<std::pair<std::string, std::string>> facts;  // (key, state) in report order
  uint64_t fresh = 0;
  uint64_t stale = 0;
  uint64_t unverified = 0;
};

// A namespace keeps at most this many keys in each of its stale and fresh sets.
inline constexpr size_t kFactSetLimit = 1000;

// Moves each reported key between the namespace's stale and fresh sets
// ("unverified" changes nothing) and marks the state changed.
void mark_facts_stale_or_fresh(SidecarState& sidecar, const std::string& ns,
                               const std::vector<std::pair<std::string, std::string>>& facts);
// Adds the report's three counts to the counters of (namespace, client).
void add_fact_report_counts(SidecarState& sidecar, const std::string& ns, const std::string& client,
                            const FactReport& report);

// Both updates, then one "fact" event per pair when `events` is given. An
// empty report changes nothing.
void record_fact_report(SidecarState& sidecar, EventHub* events, const std::string& client, const std::string& ns,
                        const FactReport& report);

}  // namespace zelvane::daemon
