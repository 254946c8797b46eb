/*
 * Collects rows for one namespace and branch from several sources: flags, stale keys, maintenance
 * tasks, task claims and the autopilot panel. brain_attention settles the branch first, then the
 * namespace, and wraps the rows that attention_items returns. Stored entries are read from one
 * head snapshot, while claims, clients and the panel are read as they stand at that moment. An
 * unreadable head fails the request, but a failed flag scan just leaves out the flag rows.
 */
#include "brain/attention.h"

#include <utility>

#include "tools/events.h"
#include "upkeep/flags.h"
#include "upkeep/maintenance.h"

namespace zelvane::brain {
namespace {

constexpr std::string_view kDot = " \u00b7 ";

// `kind` and `keys` are JSON values and not strings so that a row can carry null when a flag does
// not supply them.
ordered_json item(ordered_json kind, std::string title, std::string detail, ordered_json keys) {
  ordered_json row = ordered_json::object();
  append_member(row, "kind", std::move(kind));
  append_member(row, "title", std::move(title));
  append_member(row, "detail", std::move(detail));
  append_member(row, "keys", std::move(keys));
  return row;
}

// A value that is no object, a missing member and a member of another type all give the fallback,
// so callers need no checks of their own.
std::string string_member(const ordered_json& object, std::string_view name, std::string_view fallback) {
  if (!object.is_object()) return std::string(fallback);
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

std::string text_or(const ordered_json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

ordered_json flag_item(const ordered_json& flag, std::string_view ns) {
  // A malformed flag still gives a row, with null kind and keys, so there are as many flag rows as
  // flags.
  if (!flag.is_object()) return item(nullptr, "", "", nullptr);
  const ordered_json kind = flag.contains("kind") ? flag["kind"] : ordered_json(nullptr);
  ordered_json keys = nullptr;
  // A `keys` array wins over a single `key`, which is wrapped in an array of one. With neither,
  // the row's keys stay null.
  if (auto it = flag.find("keys"); it != flag.end() && it->is_array()) keys = *it;
  else if (auto key = flag.find("key"); key != flag.end() && key->is_string()) keys = ordered_json::array({*key});

  const std::string kind_text = text_or(kind, "");
  std::string title;
  std::string detail;
  // Reads `keys` alone, not the single `key`, and skips elements that are not strings: ["a", 7,
  // "b"] gives "a and b".
  auto joined_keys = [&] {
    std::string out;
    if (auto it = flag.find("keys"); it != flag.end() && it->is_array()) {
      for (const ordered_json& k : *it) {
        if (!k.is_string()) continue;
        if (!out.empty()) out += " and ";
        out += k.get<std::string>();
      }
    }
    return out;
  };
  if (kind_text == "duplicate") {
    title = "Near-duplicate keys";
    detail = joined_keys();
  } else if (kind_text == "facts_disagree") {
    title = "Facts from the same files disagree";
    detail = joined_keys();
  } else if (kind_text == "conflicting_decisions") {
    std::string key = string_member(flag, "key", "");
    const std::string prefix = std::string(ns) + ":";
    // In namespace shop, the key "shop:db" gives the title "Two decisions on db".
    if (key.starts_with(prefix)) key.erase(0, prefix.size());
    title = "Two decisions on " + key;
    if (auto it = flag.find("branches"); it != flag.end() && it->is_array()) {
      for (const ordered_json& side : *it) {
        if (!detail.empty()) detail += ", ";
        // A side without a string `by` reads "someone on main", and one that also lacks a branch
        // reads "someone on ?". Telling an absent name from an empty one takes the separate has_by
        // test, since string_member returns an empty text for both.
        const std::string by = string_member(side, "by", "");
        const bool has_by = side.is_object() && side.contains("by") && side["by"].is_string();
        detail += (has_by ? tools::client_display_name(by) : std::string("someone")) + " on " +
                  string_member(side, "branch", "?");
      }
    }
  } else {
    // A kind with no wording of its own still gets a row, titled with the kind's own word and
    // explained by the flag's `look` text.
    title = kind_text;
    detail = string_member(flag, "look", "");
  }
  return item(kind, std::move(title), std::move(detail), std::move(keys));
}

std::string without_namespace(std::string_view key, std::string_view ns) {
  // The size test keeps the index in range, and the colon test stops namespace shop from matching
  // "shopping:x". "shop:task:7" becomes "task:7"; a key of another namespace comes back whole.
  if (key.size() > ns.size() && key.starts_with(ns) && key[ns.size()] == ':')
    return std::string(key.substr(ns.size() + 1));
  return std::string(key);
}

// The project's flags: the kept scan while no branch has moved since it was
// made, else a fresh one (kept when no branch moved while it ran).
StoreResult<std::vector<ordered_json>> project_flags(const BrainContext& context, std::string_view branch,
                                                     std::string_view ns) {
  FlagInputs inputs{std::string(branch), std::string(ns), {}};
  // The heads are read before the scan so that a branch moving in between shows up as a difference
  // below. Reading them afterwards could file old flags under new heads.
  for (BranchInfo& info : store_branches(*context.store)) inputs.heads.emplace_back(std::move(info.name), info.head);
  if (context.flags) {
    if (auto kept = context.flags->find(inputs)) return std::vector<ordered_json>(kept->value.begin(), kept->value.end());
  }
  auto scan = upkeep::scan_flags_kept(*context.store, branch, ns);
  if (!scan) return Err(std::move(scan).error());
  // Heads that differ mean the flags do not belong to `inputs`: they still answer this request but
  // are not kept. The comparison covers names, heads and their order.
  if (context.flags && scan->heads == inputs.heads)
    context.flags->keep(FlagCache::made(std::move(inputs), ordered_json(scan->flags)));
  // The cache was given a copy of the flags, so moving them out here leaves the kept answer whole.
  return std::move(scan->flags);
}

}  // namespace

BrainResult<std::vector<ordered_json>> attention_items(const BrainContext& context, std::string_view branch,
                                                       std::string_view ns) {
  auto head = head_commit(context, branch);
  if (!head) return Err(std::move(head).error());
  // This refers into what `head` holds, so `head` must stay in scope for as long as the snapshot
  // is read.
  const Snapshot& snapshot = (*head)->snapshot;
  const std::string prefix = std::string(ns) + ":";

  // Clients are held by display name, and claim holders are converted the same way below, so the
  // two can be compared. Two clients that share a display name count as one here.
  std::set<std::string> connected;
  for (const daemon::ClientEntry& client : snapshot_table(context))
    connected.insert(tools::client_display_name(client.client));
  std::set<std::string> stale = collect_string_set(stale_keys(context, ns));

  std::vector<ordered_json> items;
  // The error is dropped on purpose of the flow here: the remaining sources are still read and the
  // reply still succeeds.
  if (auto flags = project_flags(context, branch, ns)) {
    for (const ordered_json& flag : *flags) items.push_back(flag_item(flag, ns));
  }
  for (const std::string& key : stale) {
    // A stale key gets a row only if it lies in this namespace and still has an entry in this
    // branch's snapshot. The set makes the rows unique and puts them in key order.
    if (!key.starts_with(prefix) || !snapshot_get(snapshot, key)) continue;
    items.push_back(item("stale_fact", "Fact went stale",
                         without_namespace(key, ns) + std::string(kDot) + "re-check before trusting",
                         ordered_json::array({key})));
  }
  // Both pointers may be null, and then there are no maintenance rows.
  if (context.shared && context.shared->sidecar) {
    for (const auto& [trigger, task_key] : upkeep::maintenance_lookup(*context.shared->sidecar, ns)) {
      std::string words = trigger;
      // Underscores become spaces for display, so a trigger "too_many" would read "too many".
      for (char& c : words)
        if (c == '_') c = ' ';
      items.push_back(item("maintenance", "Memory could use tidying",
                           words + std::string(kDot) + "task " + without_namespace(task_key, ns) + " is on the board",
                           ordered_json::array({task_key})));
    }
  }
  // Claims are reached through the tasks in this snapshot, so a claim on a key with no entry on
  // this branch gives no row. A task without a live claim is passed over, and so is one whose
  // holder is among the connected names.
  for (const auto& [key, entry] : collect_prefix_entries(snapshot, prefix + "task:")) {
    auto claim = live_claim(context, key);
    if (!claim) continue;
    const std::string holder = tools::client_display_name(claim->holder);
    if (connected.count(holder)) continue;
    items.push_back(item("stuck_claim", "A claim whose holder is not connected",
                         without_namespace(key, ns) + " held by " + holder + std::string(kDot) + "lease ends in " +
                             std::to_string(claim->seconds_left) + " s",
                         ordered_json::array({key})));
  }
  const ordered_json panel = autopilot_panel(context, ns);
  // A panel without this array adds no rows, and an element that is not a string shows as "?".
  // Fork and orphan rows carry an empty keys array, where a flag without keys carries null.
  if (auto kept = panel.find("kept_forks"); kept != panel.end() && kept->is_array()) {
    for (const ordered_json& fork : *kept)
      items.push_back(item("autopilot_fork_kept", "A fork autopilot kept",
                           text_or(fork, "?") + std::string(kDot) +
                               "no check judged it: merge it, or discard it with a lesson",
                           ordered_json::array()));
  }
  if (auto orphans = panel.find("orphans"); orphans != panel.end() && orphans->is_array()) {
    for (const ordered_json& orphan : *orphans) {
      std::string first;
      std::string second;
      if (orphan.is_object()) {
        // The two steps are taken by position, and the size tests are needed because indexing a
        // const array past its end is undefined. ["merge x", "discard x"] reads "merge x, then
        // discard x"; an absent step leaves its place empty.
        if (auto steps = orphan.find("merge_then_discard"); steps != orphan.end() && steps->is_array()) {
          if (steps->size() > 0) first = text_or((*steps)[0], "");
          if (steps->size() > 1) second = text_or((*steps)[1], "");
        }
      }
      items.push_back(item("orphan_branch", "Memory branch with no git branch",
                           string_member(orphan, "branch", "?") + std::string(kDot) + string_member(orphan, "why", "") +
                               std::string(kDot) + first + ", then " + second,
                           ordered_json::array()));
    }
  }
  return items;
}

BrainResult<ordered_json> brain_attention(const BrainContext& context, const BrainQuery& query) {
  auto branch = brain_branch(context, query);
  if (!branch) return Err(std::move(branch).error());
  // The namespace lookup takes the branch as an argument, so the branch has to be settled first.
  auto ns = brain_namespace(context, query, *branch);
  if (!ns) return Err(std::move(ns).error());
  auto items = attention_items(context, *branch, *ns);
  if (!items) return Err(std::move(items).error());
  // Starting from an explicit array makes a namespace with nothing to report answer with [] and
  // not null.
  ordered_json list = ordered_json::array();
  for (ordered_json& row : *items) list.push_back(std::move(row));
  ordered_json reply = ordered_json::object();
  append_member(reply, "namespace", *ns);
  append_member(reply, "branch", *branch);
  append_member(reply, "attention", std::move(list));
  return reply;
}

}  // namespace zelvane::brain
