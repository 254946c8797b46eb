// The tool executor: call_tool runs the dispatcher and does the bookkeeping
// every tool shares around it: the call's events, the client's seen mark,
// the marks of the facts in the result, `current_branch` and the pending
// autopilot notes.
#include "persist/namespace.h"
#include "tools/briefing.h"
#include "tools/dispatch.h"
#include "tools/events.h"
#include "tools/fact_report.h"
#include "tools/task_tool.h"
#include "tools/tool_rows.h"
#include "tools/usage.h"
#include "upkeep/facts.h"

namespace zelvane::tools {

namespace {

constexpr std::string_view kToolPrefix = "zelvane_";

// True only for a member that is present and boolean false; a missing, null or differently typed
// member does not count, so results without the member are not taken for failures.
bool false_member(const ordered_json& object, std::string_view name) {
  if (!object.is_object()) return false;
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && !it->get<bool>();
}

// A task call is named by its `action`, or "task" without one. An unknown tool keeps the name
// exactly as sent, and a known one loses the prefix, as often as it is repeated.
std::string operation_name(std::string_view name, const ordered_json& args, bool known) {
  if (name == kTaskToolName) return string_member(args, "action").value_or("task");
  if (!known) return std::string(name);
  while (name.starts_with(kToolPrefix)) name.remove_prefix(kToolPrefix.size());
  return std::string(name);
}

// The main event of a call, whatever its outcome.
Event main_event(std::string_view name, const ToolDeclaration* tool, const ordered_json& args,
                 const ToolOutcome& outcome, const std::string& before, const std::string& label,
                 const std::string& ns) {
  Event e = operation_event(label, ns);
  // Whether the name was known is read from the outcome: only an UnknownTool error makes it
  // unknown.
  e.operation = operation_name(name, args, !(!outcome.ok() && outcome.error().kind() == ToolErrorKind::UnknownTool));
  // An unknown tool has no declaration and is treated as acting on the `branch` argument, or on
  // the branch that was current before the call.
  switch (tool ? tool->event_branch : EventBranch::kActedOn) {
    case EventBranch::kMerge:
      // With source "a", no target and "main" current before the call, the text is "a -> main".
      // Without a string source the event names no branch.
      if (auto source = string_member(args, "source"))
        e.branch = *source + " -> " + string_member(args, "target").value_or(before);
      break;
    case EventBranch::kNamed: e.branch = string_member(args, "name"); break;
    case EventBranch::kActedOn: e.branch = string_member(args, kBranchArg).value_or(before); break;
  }
  const bool secret = !outcome.ok() && outcome.error().kind() == ToolErrorKind::SecretRefused;
  // A call refused for a secret does not copy its `key` argument into the event. The fallbacks run
  // in order: `prefix` next, then the key in the result, which exists only on success.
  if (!secret) e.key = string_member(args, "key");
  if (!e.key) e.key = string_member(args, "prefix");
  if (!e.key && outcome.ok()) e.key = string_member(outcome.value(), "key");
  if (outcome.ok()) {
    const auto& v = outcome.value();
    // A refused acceptance is told apart by `reason`: with it the merge did not happen, without it
    // the acceptance itself failed. The holder is looked at only when `accepted` is not false.
    if (false_member(v, "accepted"))
      e.detail = v.contains("reason") ? "not merged; reopened" : "acceptance failed; reopened";
    else if (auto holder = string_member(v, "held_by"))
      e.detail = "held by " + *holder;
    // A call that returned a result can still be reported as not ok, when it says false for
    // `claimed` or `accepted`. The outcome returned to the caller stays a success.
    e.ok = !false_member(v, "claimed") && !false_member(v, "accepted");
  } else {
    if (const auto* f = outcome.error().secret_finding()) e.detail = "secret refused: " + f->rule;
    e.ok = false;
    e.error = outcome.error().text();
  }
  return e;
}

// The lesson, flag and ready events that an object result carries.
void send_result_events(EventSink& sink, const ordered_json& v, const ordered_json& args, const std::string& before,
                        const std::string& label, const std::string& ns) {
  if (v.contains("lesson")) {
    Event e = operation_event(label, ns);
    e.operation = "lesson";
    e.key = string_member(v["lesson"], "key");
    e.branch = string_member(v["lesson"], "branch");
    sink.send(e);
  }
  // At most one flag event is sent per call. A non-empty `similar` array wins over `conflicts`,
  // even if its first element is not a string and so yields no flag; only the first element of
  // either array is used.
  std::optional<std::string> flag;
  auto similar = v.find("similar");
  if (similar != v.end() && similar->is_array() && !similar->empty()) {
    if ((*similar)[0].is_string()) flag = "same value as " + (*similar)[0].get<std::string>();
  } else if (auto conflicts = v.find("conflicts");
             conflicts != v.end() && conflicts->is_array() && !conflicts->empty()) {
    if (auto b = string_member((*conflicts)[0], "branch")) flag = "decided differently on " + *b;
  }
  if (flag) {
    Event e = operation_event(label, ns);
    e.operation = "flag";
    e.detail = std::move(flag);
    e.key = string_member(v, "key");
    e.branch = string_member(v, "branch");
    sink.send(e);
  }
  auto ready = v.find("now_ready");
  if (ready != v.end() && ready->is_array()) {
    for (const auto& id : *ready) {
      // Ids that are not strings are skipped, and the remaining ones still get their events.
      if (!id.is_string()) continue;
      Event e = operation_event(label, ns);
      e.operation = "ready";
      // The result holds bare ids, so the namespace's task prefix is put in front to give the
      // event a whole key.
      e.key = persist::ns_key(ns, "task") + id.get<std::string>();
      e.branch = string_member(args, kBranchArg).value_or(before);
      sink.send(e);
    }
  }
}

// The mark is best effort: if the branch head or its commit cannot be read, nothing is recorded
// and the call's result is unaffected. An unusable namespace argument falls back to the session's.
void record_seen_mark(ToolSession& s, const ordered_json& args, const std::string& before, const std::string& client) {
  const std::string branch = string_member(args, kBranchArg).value_or(before);
  auto ns = namespace_argument(s, args);
  // The head is read after the tool has run, so the mark covers a commit the call itself made on
  // this branch.
  auto head = branch_head_id(*s.store, branch);
  if (!head.ok()) return;
  auto commit = commit_by_id(*s.store, *head);
  if (!commit.ok()) return;
  record_seen(*s.shared->sidecar, ns.ok() ? *ns : session_namespace(s), client, branch, commit_id_hex(*head),
              (*commit)->seq);
}

// Records the session's fact report under its client and namespace.
void note_client_operation(ToolSession& s, const upkeep::FactTally& tally) {
  if (tally.facts.empty()) return;
  // The session's own namespace is used even when the call named another. The sink may be null;
  // the report is then recorded without events.
  record_fact_report(*s.shared->sidecar, s.events.get(), session_client_label(s), session_namespace(s), tally);
}

}  // namespace

ToolOutcome call_tool(ToolSession& session, std::string_view name, const ordered_json& arguments) {
  // Taken before dispatch because a tool may change the session's branch; events and the seen mark
  // must name the branch the call started on.
  const std::string before = session_current_branch(session);
  auto outcome = dispatch_tool(session, name, arguments);

  // A task renewal sends no events, but the bookkeeping after this block still applies to it.
  if (session.events && !(name == kTaskToolName && string_member(arguments, "action") == "renew")) {
    const ToolDeclaration* tool = find_declaration(name);
    const std::string label = session_client_label(session);
    std::string ns = session_namespace(session);
    // The argument is taken as sent, without the check in namespace_argument, so the event of a
    // refused call shows the name the client gave.
    if (tool && tool->namespaced) ns = string_member(arguments, "namespace").value_or(ns);
    // Sent for failed calls too, and ahead of the lesson, flag and ready events that follow from
    // the same result.
    session.events->send(main_event(name, tool, arguments, outcome, before, label, ns));
    if (outcome.ok() && outcome->is_object())
      send_result_events(*session.events, outcome.value(), arguments, before, label, ns);
  }
  // A failed call ends here, so it moves no seen mark, reports no facts and leaves pending
  // autopilot notes for a later call.
  if (!outcome.ok()) return outcome;

  // A session without a client name has nobody to record the mark for.
  if (auto client = session_client_name(session)) record_seen_mark(session, arguments, before, *client);
  if (session.project_root) {
    // This must come before the budget update, which measures the result with its marks in place.
    // The members added further down are not part of that measure.
    note_client_operation(session,
                          upkeep::fact_freshness_of(outcome.value(), *session.project_root, *session.hash_cache));
    update_briefing_budget(outcome.value());  // marking changed a briefing's size
  }
  if (outcome->is_object()) {
    auto& object = outcome.value();
    // Read again rather than reusing `before`, so a call that switched branches reports the new
    // one.
    object["current_branch"] = session_current_branch(session);
    // Notes are taken only once there is an object to carry them; another kind of result leaves
    // them untouched.
    auto notes = take_autopilot_notes(session);
    if (!notes.empty()) object["autopilot"] = ordered_json(std::move(notes));
  }
  return outcome;
}

}  // namespace zelvane::tools
