#include "autopilot/settle.h"

#include "autopilot/journal.h"
#include "autopilot/texts.h"
#include "tools/events.h"
#include "tools/lessons.h"
#include "tools/usage.h"
#include "zelvane/merge.h"

namespace zelvane::autopilot {
namespace {

// An object holding the members in the order given.
ordered_json object_of(std::initializer_list<std::pair<const char*, ordered_json>> members) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

ordered_json settled_notice(std::initializer_list<std::pair<const char*, ordered_json>> members) {
  ordered_json notice = object_of({{"kind", "settled"}});
  for (const auto& [key, value] : members) notice[key] = value;
  return notice;
}

ordered_json settle_passed(const EngineContext& context, tools::ToolSession& session, std::string_view ns,
                           const tools::OpenFork& fork, const std::string& target,
                           const protocol::SettleRequest& request) {
  const std::string pair = fork.fork + " -> " + target;
  auto merged = store_merge(*context.store, fork.fork, target, MergePolicy::Fail);
  if (merged) {
    (void)store_discard(*context.store, fork.fork);
    move_sessions_to(context, fork.fork, target);
    std::string label = "exit 0";
    if (request.check.check) label = "`" + one_line(*request.check.check) + "` passed";
    const std::string note =
        "`" + fork.action + "` worked (" + label + "): memory merged `" + fork.fork + "` into `" + target + "`";
    emit_autopilot_event(context.events, ns, "merge", pair, label, true);
    append_journal_entry(*context.sidecar, ns, "merged", target, note);
    tools::push_autopilot_note(
        session, settled_notice({{"fork", fork.fork}, {"result", "merged"}, {"into", target}, {"note", note}}));
    return object_of({{"fork", fork.fork}, {"result", "merged"}, {"into", target}});
  }
  if (const auto* conflict = merged.error().as<StoreError::MergeConflict>()) {
    const std::string note = "`" + fork.action + "` worked, but memory on `" + fork.fork + "` conflicts with `" +
                             target + "` on " + quoted_keys(conflict->keys, kNamedConflictKeys) +
                             ": the fork is kept, nothing changed";
    const std::string hint = "Look at the keys, then call zelvane_merge with source `" + fork.fork + "`, target `" +
                             target + "` and policy `ours` or `theirs`, and zelvane_discard the fork.";
    emit_autopilot_event(context.events, ns, "autopilot", pair, "conflict: " + fork.fork + " into " + target, false);
    append_journal_entry(*context.sidecar, ns, "conflict", fork.fork, note);
    tools::push_autopilot_note(session, settled_notice({{"fork", fork.fork},
                                                        {"result", "conflict"},
                                                        {"conflicts", conflict->keys},
                                                        {"note", note},
                                                        {"hint", hint}}));
    return object_of({{"fork", fork.fork}, {"result", "conflict"}, {"conflicts", conflict->keys}});
  }
  const std::string why = merged.error().text();
  emit_autopilot_event(context.events, ns, "merge", pair, std::nullopt, false);
  tools::push_autopilot_note(
      session, settled_notice({{"fork", fork.fork},
                               {"result", "error"},
                               {"note", "memory could not merge `" + fork.fork + "` into `" + target + "`: " + why}}));
  return object_of({{"fork", fork.fork}, {"result", "error"}, {"error", why}});
}

ordered_json settle_failed(const EngineContext& context, tools::ToolSession& session, std::string_view ns,
                           const tools::OpenFork& fork, const std::string& target,
                           const protocol::SettleRequest& request) {
  // The lesson is written while the fork still exists: its branch is read.
  const std::string failure = failed_check_lesson(fork, request.check);
  auto checked = tools::validate_lesson(failure);
  const std::string lesson = checked ? *checked : failure;
  ordered_json lesson_key = nullptr;
  auto written = tools::record_lesson(context.store, fork.fork, lesson, ns, kAutopilotClient);
  if (written) {
    tools::count_lesson_recorded(*context.sidecar, ns, kAutopilotClient);
    lesson_key = written->key;
    if (context.events) {
      Event event = tools::operation_event(kAutopilotClient, ns);
      event.operation = "lesson";
      event.key = written->key;
      event.branch = written->branch;
      (void)context.events->send(event);
    }
  } else {
    emit_autopilot_event(context.events, ns, "lesson", target, "could not be written: " + written.error().text(),
                         false);
  }
  auto discarded = store_discard(*context.store, fork.fork);
  move_sessions_to(context, fork.fork, target);
  const std::string note =
      discarded ? "`" + fork.action + "` failed: memory fork `" + fork.fork + "` discarded, lesson kept on `" +
                      target + "`"
                : "`" + fork.action + "` failed, but fork `" + fork.fork +
                      "` could not be discarded: " + discarded.error().text();
  emit_autopilot_event(context.events, ns, "discard", fork.fork, fork.rule + ": " + fork.action, discarded.ok());
  append_journal_entry(*context.sidecar, ns, "discarded", fork.fork, note);
  tools::push_autopilot_note(session, settled_notice({{"fork", fork.fork},
                                                      {"result", "discarded"},
                                                      {"lesson", lesson},
                                                      {"lesson_key", lesson_key},
                                                      {"note", note}}));
  return object_of({{"fork", fork.fork}, {"result", "discarded"}, {"lesson", lesson}});
}

ordered_json settle_kept(const EngineContext& context, tools::ToolSession& session, std::string_view ns,
                         const tools::OpenFork& fork, const std::string& target,
                         const protocol::SettleRequest& request) {
  // The hook names why a configured check did not run.
  const std::optional<std::string>& refused = request.check_refused;
  const std::string why = refused ? *refused : "no check is configured to judge `" + fork.action + "`";
  const std::string note = "fork `" + fork.fork + "` kept: " + why + "; merge it with zelvane_merge into `" + target +
                           "`, or discard it with a lesson";
  emit_autopilot_event(context.events, ns, "autopilot", fork.fork, "kept: no check configured", true);
  append_journal_entry(*context.sidecar, ns, "kept", fork.fork, note);
  tools::push_autopilot_note(
      session, settled_notice({{"fork", fork.fork}, {"result", "kept"}, {"parent", target}, {"note", note}}));
  return object_of({{"fork", fork.fork}, {"result", "kept"}});
}

}  // namespace

std::string quoted_keys(const std::vector<std::string>& keys, size_t n) {
  std::string out;
  for (size_t i = 0; i < keys.size() && i < n; ++i) {
    if (i) out += ", ";
    out += "`" + keys[i] + "`";
  }
  return out;
}

void move_sessions_to(const EngineContext& context, std::string_view from, const std::string& to) {
  for (const auto& session : live_sessions(context)) {
    if (tools::session_current_branch(*session) == from) tools::set_current_branch(*session, to);
  }
}

ordered_json autopilot_settle(const EngineContext& context, tools::ToolSession& session, std::string_view ns,
                              const tools::OpenFork& fork, const protocol::SettleRequest& request) {
  const std::string target =
      has_branch(*context.store, fork.parent) ? fork.parent : default_branch_name(*context.store);
  if (!has_branch(*context.store, fork.fork)) {
    tools::push_autopilot_note(session, settled_notice({{"fork", fork.fork},
                                                        {"result", "gone"},
                                                        {"note", "fork `" + fork.fork +
                                                                     "` is already gone; nothing to settle"}}));
    if (tools::session_current_branch(session) == fork.fork) tools::set_current_branch(session, target);
    return object_of({{"fork", fork.fork}, {"result", "gone"}});
  }
  const std::string& outcome = request.check.outcome;
  if (outcome == "passed") return settle_passed(context, session, ns, fork, target, request);
  if (outcome == "failed") return settle_failed(context, session, ns, fork, target, request);
  return settle_kept(context, session, ns, fork, target, request);
}

}  // namespace zelvane::autopilot
