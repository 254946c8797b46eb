/*
 * Lists a namespace's tasks once and derives both the blockers and the views from that one
 * listing, so readiness and task data agree. Each entry then passes through task_view,
 * task_readiness and matches in that order, since the ready and blocked filters read what
 * task_readiness adds. Blockers go by the stored status alone, while the status shown also depends
 * on live claims, which are looked up task by task and not at one common moment.
 */
#include "board/task_views.h"

#include <array>
#include <set>

namespace zelvane::board {
namespace {

// A missing or non-array field gives an empty list and elements of other types are skipped: ["a",
// 3, "b"] gives a and b.
std::vector<std::string> string_elements(const ordered_json& record, std::string_view field) {
  std::vector<std::string> out;
  const auto it = record.find(field);
  if (it == record.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

void copy_if_present(ordered_json& view, const ordered_json& record, const char* field) {
  if (const auto it = record.find(field); it != record.end()) append_member(view, field, *it);
}

enum class Filter : uint8_t { All, Open, Claimed, Done, Unfinished, Ready, Blocked };

std::optional<Filter> parse_filter(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Filter>, 7> kFilters{{
      {"open", Filter::Open},
      {"claimed", Filter::Claimed},
      {"done", Filter::Done},
      {"unfinished", Filter::Unfinished},
      {"ready", Filter::Ready},
      {"blocked", Filter::Blocked},
      {"all", Filter::All},
  }};
  // The comparison is exact, so "Open" or an empty text finds no filter and task_list refuses it.
  for (const auto& [word, filter] : kFilters)
    if (word == text) return filter;
  return std::nullopt;
}

bool matches(Filter filter, const ordered_json& view) {
  // This needs a view that already has a string `status`, as task_view makes it; get_ref throws on
  // another type.
  const std::string& status = view["status"].get_ref<const std::string&>();
  const auto ready = view.find("ready");
  // A view without `ready` counts as not ready. Ready and Blocked both ask for status "open" as
  // well, so a claimed task matches neither, whatever its dependencies.
  const bool is_ready = ready != view.end() && ready->is_boolean() && ready->get<bool>();
  switch (filter) {
    case Filter::All: return true;
    case Filter::Open: return status == "open";
    case Filter::Claimed: return status == "claimed";
    case Filter::Done: return status == "done";
    case Filter::Unfinished: return status != "done";
    case Filter::Ready: return status == "open" && is_ready;
    case Filter::Blocked: return status == "open" && !is_ready;
  }
  return false;
}

}  // namespace

BlockersMap blockers_of(const std::vector<std::pair<std::string, EntryRef>>& entries, std::string_view prefix) {
  // These ids are views into the keys of `entries`, which must stay unchanged while the set is in
  // use.
  std::set<std::string_view> done;
  std::vector<std::pair<std::string, ordered_json>> open;
  for (const auto& [key, entry] : entries) {
    const std::string_view id = std::string_view(key).substr(prefix.size());
    ordered_json record = read_task_value(*entry->value);
    if (task_status(record) == "done") done.insert(id);
    else open.emplace_back(std::string(id), std::move(record));
  }
  BlockersMap map;
  // Blockers need a second pass because a dependency may sort after the task that names it. With a
  // done and b depending on a and x, the map is b: [x], whether x is unfinished or does not exist.
  // A done task gets no entry at all.
  for (auto& [id, record] : open) {
    std::vector<std::string> blockers;
    for (auto& dep : string_elements(record, "depends_on"))
      if (!done.contains(dep)) blockers.push_back(std::move(dep));
    map.emplace(std::move(id), std::move(blockers));
  }
  return map;
}

StoreResult<BlockersMap> task_blockers(BranchStore& store, std::string_view branch, std::string_view ns) {
  const std::string prefix = task_prefix(ns);
  auto entries = store_list(store, branch, prefix, std::nullopt);
  if (!entries.ok()) return Err(std::move(entries).error());
  return blockers_of(entries.value(), prefix);
}

ordered_json task_view(ClaimTable& claims, std::string_view key, const Entry& entry, std::string_view prefix) {
  const ordered_json record = read_task_value(*entry.value);
  ordered_json view = ordered_json::object();
  // A key outside the prefix is not an error: the whole key then serves as the id.
  const bool prefixed = key.substr(0, prefix.size()) == prefix;
  append_member(view, "id", std::string(prefixed ? key.substr(prefix.size()) : key));
  append_member(view, "key", std::string(key));
  const auto title = record.find("title");
  append_member(view, "title", title != record.end() ? *title : ordered_json(nullptr));
  copy_if_present(view, record, "detail");
  const auto claim = live_claim(claims, key);
  const bool done = task_status(record) == "done";
  // Done wins over a live claim, and a claim wins over open. A record whose stored status is
  // "claimed" but which has no live claim therefore shows as open.
  append_member(view, "status", done ? "done" : claim ? "claimed" : "open");
  // This does not look at the status, so a done task that still has a live claim shows its holder
  // too.
  if (claim) {
    append_member(view, "held_by", claim->holder);
    append_member(view, "seconds_left", claim->seconds_left);
  }
  copy_if_present(view, record, "done_by");
  if (auto deps = string_elements(record, "depends_on"); !deps.empty()) append_member(view, "depends_on", deps);
  copy_if_present(view, record, "accept");
  const auto by = entry.meta.find(std::string(kWriterStamp));
  append_member(view, "by", by != entry.meta.end() ? ordered_json(by->second) : ordered_json(nullptr));
  return view;
}

void task_readiness(ordered_json& view, const BlockersMap& blockers) {
  const auto it = blockers.find(view["id"].get_ref<const std::string&>());
  // Done tasks have no entry and so get no `ready` member. A claimed task does have one, because
  // the map ignores claims.
  if (it == blockers.end()) return;
  append_member(view, "ready", it->second.empty());
  if (!it->second.empty()) append_member(view, "blocked_by", it->second);
}

BoardOutcome task_list(ClaimTable& claims, BranchStore& store, std::string_view branch, std::string_view ns,
                       std::string_view filter_text) {
  const auto filter = parse_filter(filter_text);
  if (!filter)
    return board_message("`status` must be open, claimed, done, unfinished, ready, blocked or all; got `" +
                         std::string(filter_text) + "`");
  const std::string prefix = task_prefix(ns);
  auto entries = store_list(store, branch, prefix, std::nullopt);
  if (!entries.ok()) return Err(BoardError(std::move(entries).error()));
  const BlockersMap blockers = blockers_of(entries.value(), prefix);

  ordered_json views = ordered_json::array();
  uint64_t count = 0;
  for (const auto& [key, entry] : entries.value()) {
    ordered_json view = task_view(claims, key, *entry, prefix);
    task_readiness(view, blockers);
    if (!matches(*filter, view)) continue;
    // Counting goes on after the list is full, so 250 matches give a count of 250, 200 views and
    // 50 omitted.
    ++count;
    if (views.size() < kListMaxViews) views.push_back(std::move(view));
  }
  ordered_json result = ordered_json::object();
  append_member(result, "action", "list");
  append_member(result, "namespace", std::string(ns));
  append_member(result, "branch", std::string(branch));
  append_member(result, "status", std::string(filter_text));
  append_member(result, "count", count);
  // The size has to be read before the next statement moves `views` away.
  const uint64_t shown = views.size();
  append_member(result, "tasks", std::move(views));
  append_member(result, "omitted", count - shown);
  return result;
}

std::vector<std::string> now_ready(const BlockersMap& before, const BlockersMap& after) {
  std::vector<std::string> out;
  for (const auto& [id, blockers] : after) {
    if (!blockers.empty()) continue;
    // A task that is absent from `before` is not reported, so a new task without dependencies does
    // not count as freed. With before b: [a], c: [] and after b: [], c: [], d: [], the result is
    // just b.
    const auto it = before.find(id);
    if (it != before.end() && !it->second.empty()) out.push_back(id);
  }
  return out;
}

}  // namespace zelvane::board
