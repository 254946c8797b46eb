// The arms of zelvane_resume and zelvane_handoff, and the maintenance refresh
// that runs around them: the briefing is served, recorded and counted; the
// handoff note is written and the project's maintenance tasks are brought up
// to date and announced.
#include "persist/namespace.h"
#include "tools/arms.h"
#include "tools/briefing.h"
#include "tools/dispatch.h"
#include "tools/events.h"
#include "tools/handoff.h"
#include "tools/session.h"
#include "tools/usage.h"
#include "tools/write_gates.h"
#include "upkeep/maintenance.h"

namespace zelvane::tools {

// Both arms call this. The scan pointer is handed to maintenance_tasks_for, and resume then passes
// the same scan on to its briefing; handoff leaves it out.
Status<ToolError> refresh_maintenance(ToolSession& s, const std::string& branch, const std::string& ns,
                                      upkeep::FlagScan* scan) {
  auto tasks = upkeep::maintenance_tasks_for(*s.store, branch, ns, *s.shared->sidecar, machine_policy(), scan);
  if (!tasks.ok()) return Err(ToolError(ToolError::StoreFailure{std::move(tasks).error()}));
  // Checked only after the tasks are brought up to date, so that work happens even when nobody
  // receives events.
  if (!s.events) return {};
  const std::string label = session_client_label(s);
  for (const auto& task : *tasks) {
    Event e = operation_event(label, ns);
    e.operation = "maintain";
    // A task without a string key or trigger is still announced, with that field left unset.
    if (auto key = task.find("key"); key != task.end() && key->is_string()) e.key = key->get<std::string>();
    e.branch = branch;
    if (auto trigger = task.find("trigger"); trigger != task.end() && trigger->is_string())
      e.detail = trigger->get<std::string>();
    s.events->send(e);
  }
  return {};
}

namespace arms {

namespace {

// An empty briefing has no lessons array and counts as 0.
uint64_t lessons_in(const ordered_json& briefing) {
  auto it = briefing.find("lessons");
  return it != briefing.end() && it->is_array() ? it->size() : 0;
}

// A briefing without a handoff, or one whose writer is null, gives false, just as another client's
// note does.
bool handoff_written_by(const ordered_json& briefing, std::string_view client) {
  auto h = briefing.find("latest_handoff");
  if (h == briefing.end() || !h->is_object()) return false;
  auto by = h->find("by");
  return by != h->end() && by->is_string() && by->get_ref<const std::string&>() == client;
}

}  // namespace

// The refresh comes before the briefing, which can then list the tasks it stored. Recording and
// counting come last, as they need the finished JSON and its size.
ToolOutcome resume(ToolSession& s, const std::string& branch, Args<ResumeArgs>& a) {
  ZELVANE_READ(a, &ResumeArgs::namespace_, &ResumeArgs::task, &ResumeArgs::budget, &ResumeArgs::since_last_only);
  const std::string ns = a->namespace_.value_or(session_namespace(s));
  upkeep::FlagScan scan;
  ZELVANE_TRY(refresh_maintenance(s, branch, ns, &scan));

  ResumeOptions options;
  options.flags = &scan;
  options.task = a->task;
  options.budget = a->budget;
  options.current_branch = session_current_branch(s);
  options.client = session_client_name(s);
  // Read before this briefing is recorded below, so the delta starts from what was known before
  // the call. An unnamed client has no seen point.
  if (options.client) options.last_seen = seen_lookup(*s.shared->sidecar, ns, *options.client, branch);
  options.since_last_only = a->since_last_only.value_or(false);
  ZELVANE_STORE(briefing, resume_briefing(*s.store, branch, ns, options, s.shared.get()));

  // Measured here and not taken from the budget member, which an empty briefing lacks.
  const uint64_t bytes = briefing.dump(-1, ' ', false, ordered_json::error_handler_t::replace).size();
  ZELVANE_STORE(project, store_list(*s.store, branch, ns + ":", std::nullopt));
  uint64_t memory = 0;
  // Adds up key and value bytes for the whole namespace; metadata is not included.
  for (const auto& [key, entry] : project) memory += key.size() + entry->value->size();
  bool picked_up = false;
  if (options.client) {
    uint64_t seq = 0;
    // An unreadable head leaves seq at 0 and does not fail the call, since the briefing itself is
    // ready.
    if (auto head = branch_head_commit(*s.store, branch); head.ok()) seq = (*head)->seq;
    const bool first = record_briefing(*s.shared->sidecar, ns,
                                       briefing_record(briefing, branch, *options.client, bytes, seq));
    // Needs both: record_briefing reports a first, and the latest handoff is not this client's
    // own.
    picked_up = first && !handoff_written_by(briefing, *options.client);
  }
  count_briefing(*s.shared->sidecar, ns, session_client_label(s), bytes, memory, lessons_in(briefing), picked_up);
  return briefing;
}

// Checks the fields, writes the note, then refreshes maintenance. The reply is built from the
// written note before the refresh runs.
ToolOutcome handoff(ToolSession& s, const std::string& branch, Args<HandoffArgs>& a) {
  ZELVANE_READ(a, &HandoffArgs::namespace_, &HandoffArgs::summary, &HandoffArgs::done, &HandoffArgs::next,
               &HandoffArgs::blockers, &HandoffArgs::questions, &HandoffArgs::allow_secret);
  const std::string ns = a->namespace_.value_or(session_namespace(s));
  HandoffNote note;
  note.summary = a->summary;
  note.done = a->done;
  note.next = a->next;
  note.blockers = a->blockers;
  note.questions = a->questions;
  // Runs before the write, so a note that fails the scan is not stored.
  ZELVANE_TRY(scan_handoff_fields(a->allow_secret, note.summary,
                                  {{"done", &note.done}, {"next", &note.next}, {"blockers", &note.blockers},
                                   {"questions", &note.questions}}));

  const auto client = session_client_name(s);
  auto written = record_handoff(*s.store, branch, ns, note, client);
  if (!written.ok()) return Err(std::move(written).error());

  ordered_json out = ordered_json::object();
  out["namespace"] = ns;
  out["branch"] = branch;
  out["key"] = written->key;
  out["number"] = written->number;
  out["stored"] = true;
  out["commit"] = commit_id_hex(written->commit);
  // The note stands whatever happens next: a failed refresh is reported
  // beside it, never as the call's failure, so a retry does not write it twice.
  auto refreshed = refresh_maintenance(s, branch, ns);
  // The refresh error becomes a member of a successful reply.
  if (!refreshed.ok()) out["maintenance_error"] = refreshed.error().text();
  return out;
}

}  // namespace arms

}  // namespace zelvane::tools
