// What the autopilot reports: its operation events on the daemon's event
// channel (client "zelvane-autopilot", always a namespace) and the entries of
// a namespace's autopilot journal in the sidecar state (the newest 50 kept,
// surviving restarts). Any thread; the sidecar lock is held only for the
// append, and no other lock is taken with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "autopilot/context.h"
#include "records/sidecar_records.h"

namespace zelvane::autopilot {

// How many entries a namespace's journal keeps.
inline constexpr size_t kJournalEntries = 50;

// Sends the operation event of the autopilot with the given operation,
// branch, detail and ok; nothing when there is no channel or no receiver.
void emit_autopilot_event(const std::shared_ptr<tools::EventSink>& events, std::string_view ns,
                          std::string_view operation, std::optional<std::string> branch,
                          std::optional<std::string> detail, bool ok);

// Appends an entry stamped with the time now and the sidecar's next order.
void append_journal_entry(SidecarState& sidecar, std::string_view ns, std::string kind, std::string branch,
                          std::string detail);
// Appends `entry` with the sidecar's next order as its order (its own is
// replaced), dropping the oldest beyond 50, and marks the state changed.
void push_journal_entry(SidecarState& sidecar, std::string_view ns, JournalEntry entry);

}  // namespace zelvane::autopilot
