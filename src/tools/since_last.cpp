/*
 * Works out what changed in one project between two snapshots of a branch: the commit a client
 * last saw and the head. since_last_delta first checks that the seen commit is still in the
 * history, then indexes its entries by key, walks the current listing and files each entry by key
 * prefix. Only current keys are walked, so a deleted key is not reported. Facts are sorted before
 * the lists are capped, because the cap keeps the front.
 */
#include "tools/since_last.h"

#include <algorithm>

#include "persist/namespace.h"
#include "tools/briefing.h"
#include "tools/fact_records.h"
#include "tools/lessons.h"
#include "tools/rows.h"

namespace zelvane::tools {

namespace {

enum class Change { New, Changed, Unchanged };

const char* change_word(Change c) {
  switch (c) {
    case Change::New: return "new";
    case Change::Changed: return "changed";
    case Change::Unchanged: return "unchanged";
  }
  return "unchanged";
}

// The order of the tests picks the wording. Done is tested before the holder, so a task finished
// and let go in one step reads as finished, not released. Going from holder `a` to `b` gives
// `claimed by b`; the same holder with a new title gives `changed`.
std::string task_change(const Entry* then, const Entry& now) {
  if (!then) return "added";
  const auto old = task_summary(*then);
  const auto cur = task_summary(now);
  if (cur.status == "done" && old.status != "done") return "finished by " + cur.done_by.value_or("someone");
  if (!old.holder) return cur.holder ? "claimed by " + *cur.holder : "changed";
  if (!cur.holder) return "released";
  return *cur.holder == *old.holder ? "changed" : "claimed by " + *cur.holder;
}

struct FactChange {
  ordered_json view;
  bool moved = false;  // new or changed
  uint64_t last_write = 0;
};

}  // namespace

// Parses without exceptions. Text that is not a JSON object becomes an open task with no holder,
// titled with the entry's text.
TaskSummary task_summary(const Entry& entry) {
  TaskSummary s;
  s.status = "open";
  auto value = ordered_json::parse(*entry.value, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    s.title = value_text(entry);
    return s;
  }
  if (auto status = string_member(value, "status")) s.status = *status;
  s.holder = string_member(value, "holder");
  s.done_by = string_member(value, "done_by");
  s.title = string_member(value, "title").value_or(value_text(entry));
  return s;
}

SinceLast since_last_unavailable(std::string_view reason) {
  SinceLast s;
  s.scalars = ordered_json::object();
  s.scalars["available"] = false;
  s.scalars["reason"] = std::string(reason);
  return s;
}

StoreResult<SinceLast> since_last_delta(BranchStore& store, std::string_view branch, std::string_view ns,
                                        const std::optional<SeenPoint>& seen, const std::optional<std::string>& client,
                                        bool& truncated, const SidecarState* state) {
  if (!seen) return since_last_unavailable("no record of this client on this branch yet; this is the whole briefing");
  auto then = store_at(store, branch, seen->second);
  // The seq alone is not enough: another commit may now stand at that seq, so the id must match
  // too. A failed read here makes the delta unavailable instead of returning an error.
  if (!then.ok() || commit_id_hex((*then)->id) != seen->first)
    return since_last_unavailable(
        "the commit this client last saw is no longer in this branch's history; this is the whole briefing");
  auto head = branch_head_commit(store, branch);
  if (!head.ok()) return Err(std::move(head).error());

  const std::string project = std::string(ns) + ":";
  std::map<std::string, EntryRef, std::less<>> old;
  for (auto& [key, entry] : collect_prefix_entries((*then)->snapshot, project)) old.emplace(std::move(key), std::move(entry));
  auto now = store_list(store, branch, project, std::nullopt);
  if (!now.ok()) return Err(std::move(now).error());

  const std::string decision_prefix = persist::ns_key(ns, "decision");
  const std::string lesson_prefix = persist::ns_key(ns, "lesson");
  const std::string handoff_prefix = persist::ns_key(ns, "handoff");
  const std::string task_prefix = persist::ns_key(ns, "task");

  SinceLast out;
  out.available = true;
  auto& [handoffs, decisions, lessons, tasks, facts_list] = out.lists;
  std::vector<FactChange> facts;
  for (const auto& [key, entry] : *now) {
    auto before = old.find(key);
    const Entry* was = before == old.end() ? nullptr : before->second.get();
    // A change to the metadata alone counts as changed, even when the value is the same.
    const Change change = !was ? Change::New
                          : (*was->value == *entry->value && was->meta == entry->meta) ? Change::Unchanged
                                                                                         : Change::Changed;
    const auto by = meta_text(*entry, kMetaBy);
    // The first matching prefix wins, so a decision with sources is listed as a decision, not as a
    // fact. An entry with no matching prefix and no sources is dropped.
    if (key.starts_with(decision_prefix)) {
      if (change == Change::Unchanged) continue;
      ordered_json item = ordered_json::object();
      item["key"] = key;
      item["change"] = change_word(change);
      item["value"] = value_preview(value_text(*entry), truncated);
      item["by"] = written_by_json(*entry);
      decisions.push_back(std::move(item));
    } else if (key.starts_with(lesson_prefix)) {
      if (change == Change::New) lessons.push_back(lesson_row(key, *entry));
    } else if (key.starts_with(handoff_prefix)) {
      // A note with no author is skipped. Without a client name there is nobody to exclude, so
      // every new signed note is kept.
      if (change != Change::New || !by || (client && *by == *client)) continue;
      auto value = ordered_json::parse(*entry->value, nullptr, false);
      std::optional<std::string> summary;
      if (!value.is_discarded() && value.is_object()) summary = string_member(value, "summary");
      ordered_json item = ordered_json::object();
      item["key"] = key;
      item["by"] = *by;
      item["summary"] = value_preview(summary.value_or(value_text(*entry)), truncated);
      handoffs.push_back(std::move(item));
    } else if (key.starts_with(task_prefix)) {
      if (change == Change::Unchanged) continue;
      ordered_json item = ordered_json::object();
      item["id"] = key.substr(task_prefix.size());
      item["title"] = value_preview(task_summary(*entry).title, truncated);
      item["change"] = task_change(was, *entry);
      tasks.push_back(std::move(item));
    } else if (entry_has_sources(entry->meta)) {
      ordered_json view = briefing_entry_view(key, *entry, truncated);
      view["change"] = change_word(change);
      if (state) fact_view_of_entry(view, key, *entry, *state);
      facts.push_back({std::move(view), change != Change::Unchanged, entry->last_access_seq});
    }
  }
  // Moved facts lead, then the higher last_write; the stable sort leaves ties in listing order.
  std::stable_sort(facts.begin(), facts.end(), [](const FactChange& a, const FactChange& b) {
    if (a.moved != b.moved) return a.moved;
    return a.last_write > b.last_write;
  });
  for (auto& f : facts) facts_list.push_back(std::move(f.view));

  bool news = false;
  for (size_t i = 0; i < out.lists.size(); ++i) {
    auto& list = out.lists[i];
    // The last list, facts, is left out because it holds unchanged entries too, so having items
    // there does not mean news.
    if (i + 1 < out.lists.size()) news = news || !list.empty();
    // With 13 items, 3 are counted as omitted and the first 10 stay. The count has to be taken
    // before the resize.
    if (list.size() > kSinceLastCap) {
      out.omitted[std::string(kSinceLastLists[i])] = list.size() - kSinceLastCap;
      list.resize(kSinceLastCap);
    }
  }
  const uint64_t head_seq = (*head)->seq;
  out.scalars = ordered_json::object();
  out.scalars["available"] = true;
  out.scalars["since_commit"] = seen->first;
  // The subtraction is unsigned, so the test gives 0 instead of a wrapped number when the head is
  // not past the seen seq. Head 20 and seen 17 give 3.
  out.scalars["commits"] = head_seq > seen->second ? head_seq - seen->second : 0;
  out.scalars["nothing_new"] = !news;
  return out;
}

}  // namespace zelvane::tools
