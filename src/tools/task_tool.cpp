/*
 * Turns one task call into work on the board. `arms::task` reads `action` and the namespace,
 * builds the caller's identity and hands over to the code for that action, which reads only the
 * arguments it uses. Done is the longest path: `maintenance_done` looks first and either settles
 * the call or gives nothing, and only then does the ordinary done find an acceptance result, ask
 * the board and add the ready tasks or a lesson. The store, the claims table and the sidecar's
 * counts are all reached through the `ToolSession`.
 */
#include "tools/task_tool.h"

#include <vector>

#include "board/claim_actions.h"
#include "board/task_actions.h"
#include "board/task_views.h"
#include "records/acceptance.h"
#include "records/plan_task.h"
#include "tools/arms.h"
#include "tools/board_helpers.h"
#include "tools/dispatch.h"
#include "tools/lessons.h"
#include "tools/usage.h"
#include "tools/write_gates.h"
#include "upkeep/facts.h"
#include "upkeep/maintenance_fork.h"

namespace zelvane::tools {
namespace {

using arms::message;
using arms::store_failure;

// Maps a board result onto a tool result. An error with a message text becomes a Message; any
// other is taken to hold a store error, which is dereferenced without a further check.
ToolOutcome board_outcome(board::BoardOutcome outcome) {
  if (outcome.ok()) return std::move(outcome).value();
  if (const auto* text = outcome.error().message_text()) return message(*text);
  return Err(ToolError(ToolError::StoreFailure{*outcome.error().store_error()}));
}

// True when `object` holds `key` as exactly the string `text`.
bool has_string(const ordered_json& object, std::string_view key, std::string_view text) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

board::ClaimTable& claims_of(ToolSession& s) { return *s.shared->claims; }

// The scan comes before the board call, so a refused secret is never stored. A missing title is
// scanned and passed on as an empty string.
ToolOutcome add(ToolSession& s, const std::string& branch, std::string_view ns, Args<TaskArgs>& a) {
  ZELVANE_READ(a, &TaskArgs::title, &TaskArgs::detail, &TaskArgs::accept, &TaskArgs::depends_on,
               &TaskArgs::allow_secret);
  const auto& title = a->title;
  std::vector<upkeep::ScanField> fields{{"title", title ? std::string_view(*title) : ""}};
  if (a->detail) fields.push_back({"detail", *a->detail});
  if (a->accept) fields.push_back({"accept", *a->accept});
  ZELVANE_TRY(scan_write(a->allow_secret, fields));

  // Read only after the scan: when a call has both a refused secret and a malformed `id`, the
  // secret is what gets reported.
  ZELVANE_READ(a, &TaskArgs::id, &TaskArgs::timeout_seconds);
  board::NewTask task{title.value_or(""), a->id, a->detail, a->depends_on, a->accept, a->timeout_seconds};
  return board_outcome(board::task_add(s.store, branch, ns, task, session_client_name(s)));
}

ToolOutcome plan(ToolSession& s, const std::string& branch, std::string_view ns, Args<TaskArgs>& a) {
  ZELVANE_READ(a, &TaskArgs::tasks);
  if (!a->tasks) return message("the `plan` action needs `tasks`");
  const auto& tasks = a->tasks;
  std::vector<upkeep::ScanField> fields;
  for (size_t i = 0; i < tasks->size(); ++i) {
    const PlanTask& t = (*tasks)[i];
    // Field names carry the task's index from zero, so a finding in the second task's title is
    // reported under `tasks[1].title`.
    const std::string at = "tasks[" + std::to_string(i) + "].";
    fields.push_back({at + "id", t.id});
    fields.push_back({at + "title", t.title});
    if (t.detail) fields.push_back({at + "detail", *t.detail});
    if (t.accept) fields.push_back({at + "accept", *t.accept});
  }
  ZELVANE_READ(a, &TaskArgs::allow_secret);
  ZELVANE_TRY(scan_write(a->allow_secret, fields));
  ZELVANE_READ(a, &TaskArgs::plan_file);
  // Stays empty when the call names no plan file; a path that fails the check ends the call before
  // any task is written.
  std::optional<std::string> normalised;
  if (a->plan_file) {
    auto checked = checked_plan_file(*a->plan_file);
    if (!checked.ok()) return message(checked.error());
    normalised = std::move(checked).value();
  }
  return board_outcome(board::task_plan(claims_of(s), s.store, branch, ns, *tasks, normalised, session_client_name(s)));
}

ToolOutcome claim(ToolSession& s, const std::string& branch, std::string_view ns, Args<TaskArgs>& a,
                  const board::Claimant& who) {
  ZELVANE_READ(a, &TaskArgs::lease_seconds);
  ZELVANE_ARG(key, task_key_from_args(a, ns));
  auto r = board::task_claim(claims_of(s), s.store, branch, key, who,
                             a->lease_seconds.value_or(board::kDefaultLeaseSeconds));
  // Only these two kinds are counted, under the caller's label; a claim that ends in another way
  // leaves both counts alone.
  if (r.kind == board::ClaimKind::Claimed) count_claim(*s.shared->sidecar, ns, who.label);
  if (r.kind == board::ClaimKind::HeldByOther) count_claim_conflict(*s.shared->sidecar, ns, who.label);
  return board_outcome(std::move(r.outcome));
}

ToolOutcome done(ToolSession& s, const std::string& branch, std::string_view ns, Args<TaskArgs>& a,
                 const board::Claimant& who) {
  ZELVANE_ARG(key, task_key_from_args(a, ns));
  // Safe to dereference because `task_key_from_args` has just required `id`; keep this after it.
  const std::string id = *a->id;
  ZELVANE_READ(a, &TaskArgs::fork);
  // An outcome here is final, whether success, refusal or error. Without one, nothing has been
  // changed and the ordinary done goes on.
  if (auto settled = maintenance_done(s, branch, ns, key, who, a->fork)) return std::move(*settled);

  ZELVANE_READ(a, &TaskArgs::acceptance);
  std::optional<Acceptance> acceptance = a->acceptance;
  // Where the project is at hand the command runs here, whatever was sent.
  if (s.project_root) {
    // Cleared before the lookup, so a result that was sent does not count even when the task has
    // no entry and no command is run.
    acceptance.reset();
    ZELVANE_STORE(entry, store_get(*s.store, branch, key));
    if (entry) {
      const auto value = board::parse_json_object(*entry->value);
      // A stored value that does not parse as an object is passed on as JSON null.
      auto run = run_acceptance(*s.project_root, id, value ? *value : ordered_json(nullptr));
      if (!run.ok()) return message(std::move(run).error());
      acceptance = std::move(run).value();
    }
  }

  // Must be taken before the board acts: `now_ready` compares it with the blockers afterwards, and
  // a later reading would already include this done.
  ZELVANE_STORE(before, board::task_blockers(*s.store, branch, ns));
  auto outcome = board::task_done_accept(claims_of(s), s.store, branch, key, who, acceptance);
  if (!outcome.ok()) return board_outcome(std::move(outcome));
  ordered_json result = std::move(outcome).value();
  const auto accepted = result.find("accepted");
  // Failed only when `accepted` is present and false. A result without that member, as when
  // nothing was accepted or refused, is not a failure.
  const bool failed = accepted != result.end() && *accepted == false;
  if (!failed && has_string(result, "status", "done")) {
    ZELVANE_STORE(after, board::task_blockers(*s.store, branch, ns));
    board::set_field(result, "now_ready", board::now_ready(before, after));
  }
  // The lesson text is built from the acceptance result, so a failure without one records no
  // lesson.
  if (failed && acceptance) {
    const std::string text = acceptance_lesson(id, *acceptance);
    ZELVANE_STORE(written, record_task_lesson(s.store, branch, text, id, ns, session_client_name(s)));
    count_lesson_recorded(*s.shared->sidecar, ns, who.label);
    ordered_json lesson = ordered_json::object();
    append_member(lesson, "key", written.key);
    append_member(lesson, "branch", written.branch);
    append_member(lesson, "lesson", text);
    board::set_field(result, "lesson", std::move(lesson));
  }
  return result;
}

}  // namespace

// `id` is optional in the record because add and plan can do without it; actions on one existing
// task call this to make it required.
Result<std::string, std::string> task_key_from_args(Args<TaskArgs>& a, std::string_view ns) {
  ZELVANE_TRY(a.require<&TaskArgs::id>());
  return board::task_key(ns, *a->id);
}

board::Claimant session_claimant(const ToolSession& s) { return {session_client_label(s), session_client_id(s)}; }

void drop_agent_acceptance(std::string_view tool, ordered_json& args) {
  // The type check matters because erasing by key throws on a JSON value that is not an object.
  // Erasing an absent key does nothing.
  if (tool == kTaskToolName && args.is_object()) args.erase("acceptance");
}

namespace {

// Checks and merges a maintenance task's fork; on a failure, keeps a lesson
// on the task's branch, discards the fork and reopens the task.
ToolOutcome settle_maintenance_fork(ToolSession& s, const std::string& target, std::string_view ns, std::string_view key,
                                    const std::string& fork, const ordered_json& record, const board::Claimant& who) {
  // The merge is tried only when the check finds no fault, and a failed merge takes the same path
  // as a failed check.
  auto failure = upkeep::check_maintenance_fork(*s.store, target, fork, parent_branch(*s.store, fork), ns, key, record);
  if (!failure) failure = upkeep::merge_checked_fork(*s.store, target, fork);
  if (!failure) {
    // A session still on the merged fork is moved to the branch that now holds its work.
    if (session_current_branch(s) == fork) set_current_branch(s, target);
    return board_outcome(board::task_release_or_done(claims_of(s), s.store, target, key, who, board::NewStatus::Done));
  }
  ordered_json lesson_value = ordered_json::object();
  // The lesson is written to the target branch, not the fork, so it outlives the discard below;
  // its `branch` member records which fork it came from.
  lesson_value["lesson"] = *validate_lesson("maintenance on " + std::string(key) + " was not merged: " + *failure);
  lesson_value["branch"] = fork;
  auto lesson = write_lesson(s.store, target, ns, lesson_value, session_client_name(s), "lesson from " + fork);
  // The first test keeps the task's own branch from being discarded when the call names it as the
  // fork. A failed discard does not stop the reopening.
  if (fork != target && has_branch(*s.store, fork)) (void)store_discard(*s.store, fork);
  // The session moves only once the fork is really gone; if the discard failed, it stays where it
  // was.
  if (session_current_branch(s) == fork && !has_branch(*s.store, fork)) set_current_branch(s, target);
  auto reopened = board::task_release_or_done(claims_of(s), s.store, target, key, who, board::NewStatus::Reopen);
  if (!reopened.ok()) return board_outcome(std::move(reopened));
  ordered_json result = std::move(reopened).value();
  board::set_field(result, "accepted", false);
  board::set_field(result, "reason", "not merged; reopened");
  // A lesson that could not be written does not fail the call: the task is still reopened, and the
  // result has no `lesson` member.
  if (lesson.ok()) {
    count_lesson_recorded(*s.shared->sidecar, ns, who.label);
    ordered_json written = ordered_json::object();
    append_member(written, "key", lesson->key);
    append_member(written, "branch", lesson->branch);
    append_member(written, "lesson", lesson_value["lesson"]);
    board::set_field(result, "lesson", std::move(written));
  }
  return result;
}

}  // namespace

std::optional<ToolOutcome> maintenance_done(ToolSession& s, const std::string& branch, std::string_view ns,
                                            std::string_view key, const board::Claimant& who,
                                            const std::optional<std::string>& fork) {
  // The task lives on the branch the fork will merge into. If the call runs on `fix` and names
  // `fix` as its fork, the target is the parent of `fix`; otherwise it is the call's own branch.
  const std::string target = fork && *fork == branch ? parent_branch(*s.store, branch) : branch;
  auto entry = store_get(*s.store, target, key);
  if (!entry.ok()) return ToolOutcome(store_failure(std::move(entry).error()));
  if (!entry.value()) return std::nullopt;
  const auto record = board::parse_json_object(*entry.value()->value);
  // An unreadable record, a task without a `maintenance` member and one already done are all left
  // to the ordinary done.
  if (!record || !record->contains("maintenance") || has_string(*record, "status", "done")) return std::nullopt;
  // Checked before the fork is looked at, so a caller cannot merge, discard or reopen while
  // another client holds a live claim. The answer is a normal result with `changed` false and the
  // holder.
  if (auto holder = board::other_live_holder(claims_of(s), key, who)) {
    ordered_json result = ordered_json::object();
    append_member(result, "action", "done");
    append_member(result, "key", std::string(key));
    append_member(result, "changed", false);
    append_member(result, "held_by", *holder);
    return ToolOutcome(std::move(result));
  }
  if (!fork)
    return ToolOutcome(message("`" + std::string(key) +
                               "` is maintenance: do the work on a fork, then mark it done with `fork` naming that "
                               "fork, so Zelvane can check it before merging"));
  return settle_maintenance_fork(s, target, ns, key, *fork, *record, who);
}

ToolOutcome arms::task(ToolSession& s, const std::string& branch, Args<TaskArgs>& a) {
  ZELVANE_READ(a, &TaskArgs::action, &TaskArgs::namespace_);
  const std::string& action = a->action;
  const std::string ns = a->namespace_.value_or(session_namespace(s));
  const board::Claimant who = session_claimant(s);
  if (action == "add") return add(s, branch, ns, a);
  if (action == "plan") return plan(s, branch, ns, a);
  if (action == "list") {
    ZELVANE_READ(a, &TaskArgs::status);
    return board_outcome(board::task_list(claims_of(s), *s.store, branch, ns,
                                          a->status.value_or(std::string(board::kDefaultListFilter))));
  }
  if (action == "claim") return claim(s, branch, ns, a, who);
  if (action == "renew") {
    ZELVANE_ARG(key, task_key_from_args(a, ns));
    // Works on the claims table alone: neither the store nor the branch is passed.
    return board::task_renew(claims_of(s), key, who);
  }
  if (action == "release") {
    ZELVANE_ARG(key, task_key_from_args(a, ns));
    return board_outcome(board::task_release_or_done(claims_of(s), s.store, branch, key, who, board::NewStatus::Open));
  }
  if (action == "done") return done(s, branch, ns, a, who);
  return message("`action` must be add, plan, claim, renew, release, done or list; got `" + action + "`");
}

}  // namespace zelvane::tools
