// The usage records of the sidecar state: the counters per (namespace,
// client), the briefings served per namespace (the last 100) and the commit
// each client last saw on each branch (10,000 marks in all, the oldest
// dropped). Every function takes the state's mutex for its whole work, does
// no I/O, and marks the state changed when it changed something.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/sidecar.h"
#include "persist/sidecar.h"

namespace zelvane::tools {

inline constexpr size_t kMaxSeenMarks = 10000;
inline constexpr size_t kMaxBriefingsPerNamespace = 100;
// A namespace keeps at most this many keys in each of its stale and fresh sets.
inline constexpr size_t kMaxFactSetKeys = 1000;

// Adds one (or the given amounts) to the pair's Counters, created at zero.
void count_find(SidecarState& state, std::string_view ns, std::string_view client);
void count_claim(SidecarState& state, std::string_view ns, std::string_view client);
void count_claim_conflict(SidecarState& state, std::string_view ns, std::string_view client);
void count_lesson_recorded(SidecarState& state, std::string_view ns, std::string_view client);
void count_briefing(SidecarState& state, std::string_view ns, std::string_view client, uint64_t briefing_bytes,
                    uint64_t memory_bytes, uint64_t lessons_served, bool first_handoff_delivery);
void count_fact_marks(SidecarState& state, std::string_view ns, std::string_view client, uint64_t fresh,
                      uint64_t stale, uint64_t unverified);

// Moves each observed fact key between the namespace's stale and fresh sets
// ("unverified" changes neither); a full set takes no new key.
void mark_facts_stale_or_fresh(SidecarState& state, std::string_view ns,
                               const std::vector<std::pair<std::string, std::string>>& facts);

// Numbers the briefing from next_order, appends it (keeping the last 100 of
// the namespace), and tells whether it is the first delivery of its handoff
// to its recipient.
bool record_briefing(SidecarState& state, std::string_view ns, Briefing briefing);

// Remembers the commit the client saw on the branch; a mark that already
// holds that commit is left alone. Past 10,000 marks, the one with the
// smallest order goes.
void record_seen(SidecarState& state, std::string_view ns, std::string_view client, std::string_view branch,
                 std::string commit_hex, uint64_t seq);
// (commit text, seq) of the client's mark on the branch, or nothing.
std::optional<std::pair<std::string, uint64_t>> seen_lookup(const SidecarState& state, std::string_view ns,
                                                            std::string_view client, std::string_view branch);

// Rebuilds the order indexes from `state.data` unless they are current.
// Callers hold state.mu.
void ensure_indexed(SidecarState& state);

}  // namespace zelvane::tools
