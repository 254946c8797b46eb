/*
 * Keeps a session's memory branch in step with what git reports for a worktree. autopilot_sync_git
 * finds the session, answers the reported HEAD with a detached notice or a move to another memory
 * branch, repeats the merges, then stores the reflog cursor and updates the orphans. The steps
 * hand their notices back instead of queuing them, and autopilot_sync_git gathers them into one
 * list that goes both to the session and into the reply. The sidecar helpers add_followed and
 * set_reflog_cursor take the sidecar's mutex themselves, so a caller must not hold it already.
 */
#include "autopilot/follow.h"

#include <mutex>
#include <vector>

#include "autopilot/engine.h"
#include "autopilot/fork.h"
#include "autopilot/journal.h"
#include "autopilot/settle.h"
#include "autopilot/view.h"
#include "persist/git.h"
#include "zelvane/merge.h"
#include "zelvane/store.h"

namespace zelvane::autopilot {
namespace {

ordered_json notice_of(std::initializer_list<std::pair<const char*, ordered_json>> members) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

// Merged leaves the switch by break, so the function has a return for each path, and a kind
// without a case here would read "merged" too.
std::string_view merge_result_text(MergeKind kind) {
  switch (kind) {
    case MergeKind::UpToDate:
      return "already up to date";
    case MergeKind::FastForward:
      return "fast-forward";
    case MergeKind::Merged:
      break;
  }
  return "merged";
}

// The notice of a detached HEAD, the first time in this detached period.
std::optional<ordered_json> note_detached(const EngineContext& context, tools::ToolSession& session,
                                          std::string_view ns) {
  // The test and the set happen in one call under the session's autopilot lock, so of two requests
  // at once just one gets true and tells the agent. The flag stays set until autopilot_sync_git
  // sees a HEAD on a branch again.
  const bool first = session.autopilot.with([](tools::SessionAutopilot& state) {
    if (state.detached_noted) return false;
    state.detached_noted = true;
    return true;
  });
  if (!first) return std::nullopt;
  const std::string current = tools::session_current_branch(session);
  const std::string note = "git HEAD is detached; memory stays on " + ticked(current);
  emit_autopilot_event(context.events, ns, "autopilot", current, "detached HEAD", true);
  append_journal_entry(*context.sidecar, ns, "detached", current, note);
  return notice_of({{"kind", "detached"}, {"branch", current}, {"note", note}});
}

// The parent a followed branch is forked from.
std::string fork_parent(const BranchStore& store, const std::string& current, const std::optional<std::string>& from) {
  // Where git came from counts most, but only when memory has that branch and it is no autopilot
  // fork. Otherwise the session's current branch is the parent, with forks traced back to their
  // base: on "autopilot/main/3" with no usable `from`, the parent is "main" if memory has it.
  if (from && !from->starts_with(kForkPrefix) && has_branch(store, *from)) return *from;
  if (!current.starts_with(kForkPrefix)) return current;
  if (auto base = fork_base_name(current); base && has_branch(store, *base)) return *base;
  // The base cannot be read from the name or memory no longer has it, so the fork itself serves as
  // the parent.
  return current;
}

// Repeats one git merge in memory; the notice of what happened.
ordered_json repeat_merge(const EngineContext& context, std::string_view ns, const std::string& source,
                          const std::string& target) {
  const std::string pair = source + " -> " + target;
  // MergePolicy::Fail makes a conflicting key end the merge with an error instead of choosing a
  // side; the choice of `ours` or `theirs` is left to the agent through the hint below.
  auto merged = store_merge(*context.store, source, target, MergePolicy::Fail);
  if (merged) {
    const std::string_view result = merge_result_text(merged->kind);
    const std::string note =
        "memory merged " + ticked(source) + " into " + ticked(target) + " with git (" + std::string(result) + ")";
    emit_autopilot_event(context.events, ns, "merge", pair, "git merge " + source, true);
    append_journal_entry(*context.sidecar, ns, "merge", target, note);
    return notice_of({{"kind", "merge"}, {"source", source}, {"target", target}, {"result", result}, {"note", note}});
  }
  // A conflict is told apart from other errors because it carries the keys, which the agent needs
  // to settle it, and because it is journaled.
  if (const auto* conflict = merged.error().as<StoreError::MergeConflict>()) {
    const std::string note = "git merged " + ticked(source) + " into " + ticked(target) + ", but memory conflicts on " +
                             quoted_keys(conflict->keys, kNamedConflictKeys) + ": nothing changed";
    const std::string hint = "Look at the keys, then call zelvane_merge with source " + ticked(source) + ", target " +
                             ticked(target) + " and policy `ours` or `theirs`.";
    emit_autopilot_event(context.events, ns, "autopilot", pair, "conflict: " + source + " into " + target, false);
    append_journal_entry(*context.sidecar, ns, "conflict", target, note);
    // The note passes the keys through the limit kNamedConflictKeys, while `conflicts` carries the
    // whole list.
    return notice_of({{"kind", "conflict"},
                      {"source", source},
                      {"target", target},
                      {"conflicts", conflict->keys},
                      {"note", note},
                      {"hint", hint}});
  }
  // Any other store error gets a failed event and a notice with the error's text, but no journal
  // entry.
  emit_autopilot_event(context.events, ns, "merge", pair, "git merge " + source, false);
  return notice_of({{"kind", "merge"},
                    {"source", source},
                    {"target", target},
                    {"note", "memory could not merge " + ticked(source) + " into " + ticked(target) + ": " +
                                 merged.error().text()}});
}

// A merge worth repeating: two different names of memory branches.
bool repeatable(const BranchStore& store, const protocol::GitMerge& merge) {
  // A merge that fails this test is skipped without a notice. A branch that vanishes after the
  // test is still handled, since store_merge then reports an error that repeat_merge tells.
  return merge.source != merge.target && has_branch(store, merge.source) && has_branch(store, merge.target);
}

}  // namespace

std::shared_ptr<tools::ToolSession> find_session_by_id(const EngineContext& context, std::string_view id) {
  for (auto& session : live_sessions(context)) {
    // The returned shared pointer keeps the session alive for the rest of the request, even if it
    // leaves the registry meanwhile.
    if (tools::session_client_id(*session) == id) return session;
  }
  return nullptr;
}

void add_followed(SidecarState& sidecar, const std::string& repo, const std::string& branch) {
  std::lock_guard lock(sidecar.mu);
  // For a repository seen for the first time this creates an empty set, which then passes both
  // tests below and receives the branch. With 1000 names held, a new one is dropped, and the
  // caller is not told.
  TextSet& followed = sidecar.data.followed[repo];
  if (followed.contains(branch) || followed.size() >= kMaxFollowedBranches) return;
  followed.insert(branch);
  sidecar.changed = true;
}

void set_reflog_cursor(SidecarState& sidecar, const std::string& worktree, uint64_t cursor) {
  std::lock_guard lock(sidecar.mu);
  // A new worktree is inserted and marked as changed; a known one only when the value differs. No
  // order is required: with 120 stored, a cursor of 80 replaces it.
  auto [it, added] = sidecar.data.reflog_cursors.try_emplace(worktree, cursor);
  if (!added && it->second == cursor) return;
  it->second = cursor;
  sidecar.changed = true;
}

std::optional<ordered_json> autopilot_follow_git(const EngineContext& context, tools::ToolSession& session,
                                                 std::string_view ns, std::string_view repo_text,
                                                 const std::string& branch, const std::optional<std::string>& from) {
  // Names with the autopilot prefix belong to the forks made before risky steps, so a git branch
  // of such a name never moves the session.
  if (branch.starts_with(kForkPrefix)) return std::nullopt;
  const std::string repo(repo_text);
  const std::string current = tools::session_current_branch(session);
  // The name comes from the repository's files as they are: one that git
  // itself would refuse, or that memory cannot hold, is no branch to follow.
  if (!persist::is_git_branch_name(branch) || !check_branch_name(branch)) {
    // This notice is the only trace: no event, journal entry or followed record is made.
    return notice_of({{"kind", "follow"},
                      {"branch", branch},
                      {"note", "git's branch name cannot be used as a memory branch; memory stays on " +
                                   ticked(current)}});
  }
  // Nothing has to move, but the branch is still recorded, because the session may have reached it
  // by other means than following git.
  if (current == branch) {
    add_followed(*context.sidecar, repo, branch);
    return std::nullopt;
  }
  BranchStore& store = *context.store;
  // A branch memory already has is taken up as it stands, and `from` plays no part.
  if (has_branch(store, branch)) {
    tools::set_current_branch(session, branch);
    add_followed(*context.sidecar, repo, branch);
    const std::string note = "memory switched to " + ticked(branch) + " with git";
    emit_autopilot_event(context.events, ns, "follow", branch, "switched", true);
    append_journal_entry(*context.sidecar, ns, "follow", branch, note);
    return notice_of({{"kind", "follow"}, {"branch", branch}, {"note", note}});
  }
  const std::string parent = fork_parent(store, current, from);
  // The fork copies the parent's read marks with its head.
  auto forked = store_fork(store, parent, branch);
  // The session moves only after the fork exists, so a failure leaves both its branch and the
  // followed set as they were.
  if (!forked) {
    emit_autopilot_event(context.events, ns, "follow", branch, "could not fork from " + parent, false);
    return notice_of({{"kind", "follow"},
                      {"branch", branch},
                      {"note", "memory could not follow git to " + ticked(branch) + ": " + forked.error().text()}});
  }
  tools::set_current_branch(session, branch);
  add_followed(*context.sidecar, repo, branch);
  const std::string note = "memory forked " + ticked(branch) + " from " + ticked(parent) + " with git";
  emit_autopilot_event(context.events, ns, "follow", branch, "forked from " + parent, true);
  append_journal_entry(*context.sidecar, ns, "follow", branch, note);
  return notice_of({{"kind", "follow"}, {"branch", branch}, {"from", parent}, {"note", note}});
}

Result<ordered_json, daemon::AutopilotRefusal> autopilot_sync_git(const EngineContext& context,
                                                                  const protocol::FollowRequest& request) {
  const std::string& ns = request.ns;
  const std::shared_ptr<tools::ToolSession> session = find_session_by_id(context, request.session);
  if (!session) return Err(daemon::AutopilotRefusal{404, "no such session"});

  std::vector<ordered_json> notes;
  // A head that is neither "detached" nor "branch" changes no branch, yet the merges, cursor and
  // orphans below are still handled.
  if (request.head == "detached") {
    if (auto notice = note_detached(context, *session, ns)) notes.push_back(std::move(*notice));
  } else if (request.head == "branch") {
    if (!request.branch) return Err(daemon::AutopilotRefusal{400, protocol::missing_member_text("branch")});
    // This ends the detached period even when following has nothing to do, so the next detached
    // HEAD is told again.
    session->autopilot.with([](tools::SessionAutopilot& state) { state.detached_noted = false; });
    if (auto notice = autopilot_follow_git(context, *session, ns, request.repo, *request.branch, request.from))
      notes.push_back(std::move(*notice));
  }

  // Merges come after the follow step because their target may be the branch it has just forked.
  // If memory lacked "main" and git merged "topic" into it, "main" must exist first or repeatable
  // would drop the merge. They run in the order given, as a later one may build on an earlier one.
  for (const protocol::GitMerge& merge : request.merges) {
    if (repeatable(*context.store, merge)) notes.push_back(repeat_merge(context, ns, merge.source, merge.target));
  }
  // The cursor is stored whatever came of the merges, so a conflict does not hold it back. A
  // request without one leaves the stored value alone.
  if (request.cursor) set_reflog_cursor(*context.sidecar, request.worktree, *request.cursor);
  update_orphans(context, ns, request.repo, request.git_branches);
  // The session gets its copies first, because the return below moves the list away.
  for (const ordered_json& notice : notes) tools::push_autopilot_note(*session, notice);
  return protocol::list_reply_to_json(protocol::kNotesKey, std::move(notes));
}

}  // namespace zelvane::autopilot
