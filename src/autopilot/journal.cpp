#include "autopilot/journal.h"

#include <mutex>

#include "tools/events.h"

namespace zelvane::autopilot {

std::vector<std::shared_ptr<tools::ToolSession>> live_sessions(const EngineContext& context) {
  if (!context.sessions) return {};
  return context.sessions->live_sessions();
}

void emit_autopilot_event(const std::shared_ptr<tools::EventSink>& events, std::string_view ns,
                          std::string_view operation, std::optional<std::string> branch,
                          std::optional<std::string> detail, bool ok) {
  if (!events) return;
  Event event = tools::operation_event(kAutopilotClient, ns);
  event.operation = std::string(operation);
  event.branch = std::move(branch);
  event.detail = std::move(detail);
  event.ok = ok;
  (void)events->send(event);
}

void append_journal_entry(SidecarState& sidecar, std::string_view ns, std::string kind, std::string branch,
                          std::string detail) {
  JournalEntry entry;
  entry.time = tools::event_time_now();
  entry.kind = std::move(kind);
  entry.branch = std::move(branch);
  entry.detail = std::move(detail);
  push_journal_entry(sidecar, ns, std::move(entry));
}

void push_journal_entry(SidecarState& sidecar, std::string_view ns, JournalEntry entry) {
  std::lock_guard lock(sidecar.mu);
  entry.order = sidecar.data.next_order++;
  std::vector<JournalEntry>& journal = sidecar.data.autopilot[std::string(ns)].journal;
  journal.push_back(std::move(entry));
  if (journal.size() > kJournalEntries) journal.erase(journal.begin(), journal.end() - kJournalEntries);
  sidecar.changed = true;
}

}  // namespace zelvane::autopilot
