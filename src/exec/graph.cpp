// The commit graph model; see graph.h.
#include "exec/graph.h"

#include <map>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "exec/readers.h"
#include "tools/lessons.h"

namespace zelvane::exec {
namespace {

// Taken out first: the larger seq; among equal seqs, the smaller id.
struct TipOrder {
  // std::priority_queue puts its greatest element on top, so a smaller seq counts as less. Ids
  // compare the other way round, which settles ties the same way on every run.
  bool operator()(const std::pair<uint64_t, CommitId>& a, const std::pair<uint64_t, CommitId>& b) const {
    if (a.first != b.first) return a.first < b.first;
    return a.second > b.second;
  }
};

// Each discarded branch's lesson, from every lesson entry of every branch; a
// later one (later branch, later key) wins.
std::map<std::string, std::string> lessons_by_branch(BranchStore& store) {
  std::map<std::string, std::string> lessons;
  for (const auto& branch : store_branches(store)) {
    auto listed = store_list(store, branch.name, "", std::nullopt);
    // A branch that cannot be listed is skipped, so the graph still appears without its lessons.
    if (!listed) continue;
    for (const auto& [key, entry] : listed.value()) {
      // Matches `app:lesson:x` in any namespace, but not `lesson:x`, which lacks the leading
      // colon.
      if (key.find(":lesson:") == std::string::npos) continue;
      const ordered_json lesson = tools::lesson_row(key, *entry);
      auto name = string_member(lesson, "branch");
      auto text = string_member(lesson, "lesson");
      if (name && text) lessons[*name] = *text;
    }
  }
  return lessons;
}

// The caller supplies fork_point because a commit knows its parents but not its children.
ordered_json commit_row(const Commit& commit, bool fork_point) {
  ordered_json parents = ordered_json::array();
  for (const auto& parent : commit.parents) parents.push_back(commit_id_hex(parent));
  ordered_json row = ordered_json::object();
  row["commit"] = commit_id_hex(commit.id);
  row["parents"] = std::move(parents);
  row["seq"] = commit.seq;
  row["message"] = optional_text_value(commit.message);
  row["changes"] = commit.ops.size();
  row["by"] = optional_text_value(first_writer(commit.ops));
  row["fork_point"] = fork_point;
  return row;
}

}  // namespace

// Puts children before their parents: commits without children start the queue, and a parent joins
// once its last child is taken. If commit 1 has children 2 and 3, numbered by seq, the order is 3,
// 2, 1, and commit 1 is a fork point.
ordered_json graph_value(BranchStore& store, std::optional<size_t> limit) {
  std::map<CommitId, CommitRef> by_id;
  for (auto& commit : all_commits(store)) by_id.emplace(commit->id, std::move(commit));
  std::map<CommitId, size_t> children;
  for (const auto& [id, commit] : by_id) children.emplace(id, 0);
  for (const auto& [id, commit] : by_id) {
    for (const auto& parent : commit->parents) {
      // Parents outside the map are ignored, not added.
      if (auto it = children.find(parent); it != children.end()) ++it->second;
    }
  }
  // A copy to count down; `children` keeps the full counts for the fork-point test.
  auto remaining = children;
  std::priority_queue<std::pair<uint64_t, CommitId>, std::vector<std::pair<uint64_t, CommitId>>, TipOrder> tips;
  for (const auto& [id, count] : children) {
    if (count == 0) tips.emplace(by_id.at(id)->seq, id);
  }
  std::vector<CommitRef> order;
  while (!tips.empty()) {
    const CommitId id = tips.top().second;
    tips.pop();
    const auto found = by_id.find(id);
    if (found == by_id.end()) continue;
    order.push_back(found->second);
    for (const auto& parent : found->second->parents) {
      auto it = remaining.find(parent);
      // A count already at 0 must not be lowered, as the unsigned value would wrap round.
      if (it == remaining.end() || it->second == 0) continue;
      if (--it->second == 0) {
        if (auto p = by_id.find(parent); p != by_id.end()) tips.emplace(p->second->seq, parent);
      }
    }
  }

  // The cut comes after the full ordering, so `omitted` is exact: 120 commits with a limit of 50
  // give 50 rows and 70 omitted.
  const size_t shown = std::min(order.size(), limit.value_or(kDefaultGraphLimit));
  ordered_json commits = ordered_json::array();
  for (size_t i = 0; i < shown; ++i) commits.push_back(commit_row(*order[i], children.at(order[i]->id) >= 2));

  const auto discards = recent_discards(store);
  std::map<std::string, std::string> lessons;
  // Reading lessons lists every key of every branch, so it is done only when there are discards to
  // label.
  if (!discards.empty()) lessons = lessons_by_branch(store);
  ordered_json discarded = ordered_json::array();
  for (const auto& discard : discards) {
    ordered_json row = ordered_json::object();
    row["name"] = discard.name;
    row["forked_at"] = commit_id_hex(discard.base);
    row["commits"] = discard.commits;
    const auto lesson = lessons.find(discard.name);
    // A discarded branch without a lesson keeps the member, set to null.
    row["lesson"] = lesson != lessons.end() ? ordered_json(lesson->second) : ordered_json(nullptr);
    discarded.push_back(std::move(row));
  }

  ordered_json branches = ordered_json::array();
  for (const auto& branch : store_branches(store)) {
    ordered_json row = ordered_json::object();
    row["name"] = branch.name;
    row["head"] = commit_id_hex(branch.head);
    row["is_default"] = branch.is_default;
    branches.push_back(std::move(row));
  }

  ordered_json graph = ordered_json::object();
  graph["commits"] = std::move(commits);
  graph["omitted"] = order.size() - shown;
  graph["branches"] = std::move(branches);
  graph["discarded"] = std::move(discarded);
  return graph;
}

}  // namespace zelvane::exec
