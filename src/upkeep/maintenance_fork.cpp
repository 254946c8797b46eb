/*
 * Decides whether maintenance work done on a fork may go back to the task's branch, and merges it.
 * check_maintenance_fork compares the project's entries at the fork point with those on the fork:
 * what was removed, which new keys appeared, and how the total size moved. It only reads, and
 * stops at the first problem. merge_checked_fork does the writing and relies on its caller having
 * run the check first. Both return a text saying what went wrong, or nothing on success.
 */
#include "upkeep/maintenance_fork.h"

#include <map>
#include <set>

#include "persist/namespace.h"
#include "upkeep/commit_graph.h"
#include "platform/unicode.h"
#include "zelvane/merge.h"

namespace zelvane::upkeep {

namespace {

using Listed = std::map<std::string, EntryRef, std::less<>>;

// The sorted map matters beyond lookup: the check finds the latest handoff by taking the last
// matching key in order.
Listed as_map(std::vector<std::pair<std::string, EntryRef>> pairs) {
  Listed out;
  for (auto& [key, entry] : pairs) out.emplace(std::move(key), std::move(entry));
  return out;
}

uint64_t total_bytes(const Listed& entries) {
  uint64_t total = 0;
  for (const auto& [key, entry] : entries) total += key.size() + entry->value->size();
  return total;
}

bool same_value_and_meta(const Entry& a, const Entry& b) { return *a.value == *b.value && a.meta == b.meta; }

// Leans the opposite way from task_finished: a task value that is not readable JSON counts as
// unfinished here, so removing it is refused.
bool unfinished_task_value(const Entry& entry) {
  auto value = ordered_json::parse(*entry.value, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return true;
  auto status = value.find("status");
  return status == value.end() || !status->is_string() || status->get_ref<const std::string&>() != "done";
}

std::string ticked_name(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

StoreResult<CommitRef> fork_point(const BranchStore& store, std::string_view a, std::string_view b) {
  // Both heads are read before the commit list. A head read afterwards could be a commit the list
  // does not have, and its ancestors could not be traced.
  auto head_a = branch_head_id(store, a);
  if (!head_a.ok()) return Err(std::move(head_a).error());
  auto head_b = branch_head_id(store, b);
  if (!head_b.ok()) return Err(std::move(head_b).error());
  const auto commits = all_commits(store);
  const auto table = parent_table(commits);
  const auto from_a = commit_ancestors(table, *head_a);
  const auto from_b = commit_ancestors(table, *head_b);
  CommitRef best;
  // Of the commits reachable from both heads, the one with the highest generation is the most
  // recent shared one. If the branches share generations 1 to 3 and then part, 3 is chosen.
  for (const auto& c : commits)
    if (from_a.contains(c->id) && from_b.contains(c->id) && (!best || c->generation > best->generation)) best = c;
  if (!best) return commit_by_id(store, *head_a);  // unreachable: genesis is shared
  return best;
}

std::vector<std::string> replaces_keys(std::string_view text) {
  std::vector<std::string> keys;
  auto parsed = ordered_json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_array()) {
    bool all_strings = true;
    for (const auto& v : parsed) all_strings = all_strings && v.is_string();
    // An array holding anything but strings is not taken as a list and falls through to the comma
    // split. An empty array is a valid list of no keys.
    if (all_strings) {
      for (const auto& v : parsed) keys.push_back(v.get<std::string>());
      return keys;
    }
  }
  size_t start = 0;
  // The bound includes text.size() because a trailing comma leaves `start` exactly there; that
  // last piece is empty and skipped. "a, b,,c" gives a, b and c.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto piece = platform::trim_whitespace(text.substr(start, comma - start));
    if (!piece.empty()) keys.emplace_back(piece);
    start = comma + 1;
  }
  return keys;
}

std::optional<std::string> check_maintenance_fork(BranchStore& store, std::string_view task_branch,
                                                  std::string_view fork, std::string_view origin,
                                                  std::string_view ns, std::string_view task_key,
                                                  const ordered_json& task) {
  if (fork == task_branch || !has_branch(store, fork))
    return ticked_name(fork) + " is not a fork to check; do the work on a fork of " + ticked_name(task_branch);
  if (origin != task_branch) return ticked_name(fork) + " was not forked from " + ticked_name(task_branch) + ", where the task is";

  const std::string project = std::string(ns) + ":";
  auto base = fork_point(store, task_branch, fork);
  if (!base.ok()) return base.error().text();
  // The baseline is the fork point, not the task branch's current head, so entries added to the
  // task branch since the fork are not mistaken for removals.
  const Listed before = as_map(collect_prefix_entries((*base)->snapshot, project));
  auto after_listed = store_list(store, fork, project, std::nullopt);
  if (!after_listed.ok()) return after_listed.error().text();
  const Listed after = as_map(std::move(after_listed).value());
  auto head = branch_head_commit(store, task_branch);
  if (!head.ok()) return head.error().text();
  const uint64_t head_seq = (*head)->seq;

  std::set<std::string, std::less<>> targets;
  if (auto t = task.find("targets"); task.is_object() && t != task.end() && t->is_array())
    for (const auto& k : *t)
      if (k.is_string()) targets.insert(k.get<std::string>());

  std::set<std::string, std::less<>> replaced;
  for (const auto& [key, entry] : after) {
    auto old = before.find(key);
    // Only entries the fork added or changed may vouch for a removal. Without this skip, an old
    // `replaces` meta left untouched from before the fork would excuse deleting its keys now.
    if (old != before.end() && same_value_and_meta(*old->second, *entry)) continue;
    auto meta = entry->meta.find("replaces");
    if (meta == entry->meta.end()) continue;
    for (auto& k : replaces_keys(meta->second)) replaced.insert(std::move(k));
  }

  const std::string handoff_prefix = persist::ns_key(ns, "handoff");
  const std::string task_prefix = persist::ns_key(ns, "task");
  std::optional<std::string_view> latest_handoff;
  for (const auto& [key, entry] : before)
    if (key.starts_with(handoff_prefix)) latest_handoff = key;

  for (const auto& [key, entry] : before) {
    if (after.contains(key)) continue;
    // Pinning is tested before the targets, so a pinned key cannot be removed even when the task
    // lists it. With no handoffs the optional is empty and equals no key.
    const bool pinned = entry->importance >= 1.0f || key == latest_handoff || key == task_key ||
                        (key.starts_with(task_prefix) && unfinished_task_value(*entry));
    if (pinned)
      return ticked_name(key) + " was removed, and it is pinned: the latest handoff, an unfinished task, or importance 1";
    // A target needs no replacement and is exempt from the recency test below. Other keys must
    // pass that test even when a replacement names them.
    if (targets.contains(key)) continue;
    // Age is measured against the task branch's head, so commits made on the fork do not make an
    // entry older. One last accessed exactly kRecentWindow before that head passes.
    if (head_seq < entry->last_access_seq + kRecentWindow)
      return ticked_name(key) + " was removed, and it was written in the last " + std::to_string(kRecentWindow) + " commits";
    if (replaced.contains(key)) continue;
    return ticked_name(key) + " was removed with nothing replacing it: name it in a replacement's `replaces` meta, or keep it";
  }

  auto kind_of = [&](std::string_view rest) { return rest.substr(0, rest.find(':')); };
  std::set<std::string, std::less<>> families = {"decision", "fact", "handoff", "lesson", "note", "task"};
  // Kinds already in use at the fork point join the built-in ones, so a project's own families
  // stay open to new keys.
  for (const auto& [key, entry] : before) families.emplace(kind_of(std::string_view(key).substr(project.size())));
  for (const auto& [key, entry] : after) {
    if (before.contains(key)) continue;
    const auto rest = std::string_view(key).substr(project.size());
    // The colon needs its own test because kind_of returns the whole text when there is none. In
    // project "app", "app:note:x" passes, while "app:note" is refused although its kind is known.
    if (!families.contains(kind_of(rest)) || rest.find(':') == std::string_view::npos)
      return ticked_name(key) + " is not in one of the project's families of keys";
  }

  const uint64_t b = total_bytes(before), a = total_bytes(after);
  std::string trigger;
  if (auto m = task.find("maintenance"); task.is_object() && m != task.end() && m->is_string()) trigger = *m;
  // Tasks about size or handoffs must shrink the project, so equal totals fail. For other
  // triggers, or a task without one, equal totals pass and only growth fails.
  if (trigger == "size" || trigger == "handoffs") {
    if (!(a < b))
      return "the project did not get smaller: " + std::to_string(b) + " bytes before, " + std::to_string(a) + " after";
  } else if (a > b) {
    return "the project got bigger: " + std::to_string(b) + " bytes before, " + std::to_string(a) + " after";
  }
  return std::nullopt;
}

std::optional<std::string> merge_checked_fork(BranchStore& store, std::string_view task_branch,
                                              std::string_view fork) {
  // The fork is discarded only after the merge succeeds, so a failed merge leaves the work in
  // place. An error from the discard is returned when the merge is already in.
  auto merged = store_merge(store, fork, task_branch, MergePolicy::Fail);
  if (!merged.ok())
    return "it passed the checks, but merging it failed (" + merged.error().text() + "); " + ticked_name(task_branch) +
           " changed under it";
  auto discarded = store_discard(store, fork);
  if (!discarded.ok()) return discarded.error().text();
  return std::nullopt;
}

}  // namespace zelvane::upkeep
