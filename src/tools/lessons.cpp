/*
 * Keeps lessons as JSON entries under numbered keys and lists them again. record_lesson works out
 * which branch a fork came from and how far it went, while record_task_lesson writes to the branch
 * it is given; both build the value and hand it to write_lesson, which numbers, stores and prunes
 * in one transaction. Neither recorder trims or rejects the text, so validate_lesson has to run
 * before them. list_lessons turns the stored entries into rows through lesson_row.
 */
#include "tools/lessons.h"

#include <algorithm>
#include <mutex>

#include "platform/unicode.h"
#include "tools/args.h"
#include "tools/fact_records.h"
#include "tools/handoff.h"
#include "tools/rows.h"
#include "zelvane/transaction.h"

namespace zelvane::tools {

namespace {

// One mutex serves all stores, branches and namespaces of the process. Other kinds of writes do
// not take it, so write_lesson still has to handle a moved branch.
std::mutex& lesson_write_lock() {
  static std::mutex mu;
  return mu;
}

constexpr int kLessonAttempts = 16;
constexpr float kLessonImportance = 0.8f;

std::string lesson_prefix(std::string_view ns) { return std::string(ns) + ":lesson:"; }

}  // namespace

Result<std::string, std::string> validate_lesson(std::string_view text) {
  std::string joined;
  for (auto word : platform::split_whitespace(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // The limit counts code points but the resize works in bytes, so the cut falls between
  // characters: 301 two-byte letters stop with chars at 300 and at at 600.
  size_t at = 0, chars = 0;
  while (at < joined.size() && chars < kMaxLessonChars) {
    platform::next_code_point(joined, at);
    ++chars;
  }
  joined.resize(at);
  if (joined.empty()) return Err(std::string(kEmptyLessonText));
  return joined;
}

std::optional<uint64_t> lesson_number(std::string_view suffix) {
  if (suffix.starts_with('+')) suffix.remove_prefix(1);
  if (suffix.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : suffix) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161 a digit 5 gives exactly
    // UINT64_MAX and passes, while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Among the other branches whose history holds this branch's base commit, picks the one with the
// fewest commits outside the base's own history: 2 commits past the base beats 5. On a tie the
// default branch wins, otherwise the one listed first.
std::string parent_branch(const BranchStore& store, std::string_view branch) {
  const auto branches = store_branches(store);
  auto self = std::find_if(branches.begin(), branches.end(), [&](const BranchInfo& b) { return b.name == branch; });
  if (self == branches.end()) return default_branch_name(store);
  const auto table = parent_table(all_commits(store));
  const auto base = commit_ancestors(table, self->base);
  const BranchInfo* chosen = nullptr;
  uint64_t chosen_distance = 0;
  for (const auto& r : branches) {
    if (r.name == branch) continue;
    const auto reach = commit_ancestors(table, r.head);
    if (!reach.contains(self->base)) continue;
    uint64_t distance = 0;
    for (const auto& id : reach) distance += base.contains(id) ? 0 : 1;
    const bool wins = !chosen || distance < chosen_distance ||
                      (distance == chosen_distance && r.is_default && !chosen->is_default);
    if (wins) {
      chosen = &r;
      chosen_distance = distance;
    }
  }
  return chosen ? chosen->name : default_branch_name(store);
}

StoreResult<LessonWritten> write_lesson(const std::shared_ptr<BranchStore>& store, std::string_view branch,
                                        std::string_view ns, const ordered_json& value,
                                        std::optional<std::string_view> client, std::string message) {
  const std::string prefix = lesson_prefix(ns);
  PutRequest request(value.dump());
  request.importance = kLessonImportance;
  if (client) request.meta[std::string(kMetaBy)] = std::string(*client);

  // Held over all attempts, so two lessons written in this process cannot take their number from
  // the same listing.
  std::lock_guard lock(lesson_write_lock());
  std::optional<StoreError> moved;
  for (int attempt = 0; attempt < kLessonAttempts; ++attempt) {
    auto listed = store_list(*store, branch, prefix, std::nullopt);
    if (!listed.ok()) return Err(std::move(listed).error());
    std::vector<std::pair<uint64_t, std::string>> numbered;
    std::set<uint64_t> used;
    // Keys whose suffix is not a number are passed over: they neither count towards the limit nor
    // get deleted by it.
    for (const auto& [key, entry] : *listed)
      if (auto n = lesson_number(std::string_view(key).substr(prefix.size()))) {
        numbered.emplace_back(*n, key);
        used.insert(*n);
      }
    uint64_t next = 1;
    if (!used.empty()) {
      if (*used.rbegin() < UINT64_MAX) {
        next = *used.rbegin() + 1;
      } else {
        // The highest number is taken by a key written by hand: take the
        // smallest number no lesson key uses.
        while (used.contains(next)) ++next;
      }
    }
    auto tx = tx_begin(store, branch);
    if (!tx.ok()) return Err(std::move(tx).error());
    const std::string key = numbered_key_text(prefix, next);
    auto put = tx_put(*tx, key, request);
    if (!put.ok()) return Err(std::move(put).error());
    if (numbered.size() >= kMaxLessons) {
      // Pairs sort by number first, so the lowest numbers go. The new entry is not in the list and
      // needs one place: with 200 listed one is deleted, with 203 four are.
      std::sort(numbered.begin(), numbered.end());
      for (size_t i = 0; i < numbered.size() - (kMaxLessons - 1); ++i) {
        auto del = tx_delete(*tx, numbered[i].second);
        if (!del.ok()) return Err(std::move(del).error());
      }
    }
    auto commit = tx_commit(std::move(*tx), message);
    if (commit.ok()) return LessonWritten{key, std::string(branch), *commit};
    // Only a moved branch is worth another round, which lists again because the number and the
    // deletions came from the older state. The request and message are not moved from above, since
    // that round needs them too.
    if (commit.error().kind() != StoreErrorKind::BranchMoved) return Err(std::move(commit).error());
    moved = std::move(commit).error();
  }
  return Err(std::move(*moved));
}

StoreResult<LessonWritten> record_lesson(const std::shared_ptr<BranchStore>& store, std::string_view branch,
                                         std::string_view lesson, std::string_view ns,
                                         std::optional<std::string_view> client) {
  const std::string parent = parent_branch(*store, branch);
  uint64_t commits = 0;
  for (const auto& b : store_branches(*store)) {
    if (b.name != branch) continue;
    auto base = commit_by_id(*store, b.base);
    // A base commit that cannot be read counts as seq 0. With the head at 12 and the base at 9 the
    // result is 3; the comparison below keeps the unsigned subtraction from wrapping.
    const uint64_t base_seq = base.ok() ? (*base)->seq : 0;
    commits = b.seq >= base_seq ? b.seq - base_seq : 0;
  }
  ordered_json value = ordered_json::object();
  value["lesson"] = std::string(lesson);
  value["branch"] = std::string(branch);
  value["commits"] = commits;
  return write_lesson(store, parent, ns, value, client, "lesson from " + std::string(branch));
}

StoreResult<LessonWritten> record_task_lesson(const std::shared_ptr<BranchStore>& store, std::string_view branch,
                                              std::string_view lesson, std::string_view task, std::string_view ns,
                                              std::optional<std::string_view> client) {
  ordered_json value = ordered_json::object();
  value["lesson"] = std::string(lesson);
  value["task"] = std::string(task);
  return write_lesson(store, branch, ns, value, client, "lesson from task " + std::string(task));
}

ordered_json lesson_row(std::string_view key, const Entry& entry) {
  // Parsing is told not to throw, so a value that is not a JSON object still gets a row: its whole
  // text becomes the lesson and its branch is null.
  auto parsed = ordered_json::parse(*entry.value, nullptr, false);
  const bool object = !parsed.is_discarded() && parsed.is_object();
  ordered_json row = ordered_json::object();
  row["key"] = std::string(key);
  row["lesson"] = object && parsed.contains("lesson") ? parsed["lesson"] : ordered_json(value_text(entry));
  row["branch"] = object && parsed.contains("branch") ? parsed["branch"] : ordered_json(nullptr);
  row["by"] = written_by_json(entry);
  if (object && parsed.contains("task")) row["task"] = parsed["task"];
  return row;
}

StoreResult<std::vector<ordered_json>> list_lessons(BranchStore& store, std::string_view branch,
                                                    std::string_view ns, size_t limit) {
  auto listed = store_list(store, branch, lesson_prefix(ns), std::nullopt);
  if (!listed.ok()) return Err(std::move(listed).error());
  std::vector<ordered_json> rows;
  // Walks the listing from its end and stops at the limit. Keys without a valid number get a row
  // here as well.
  for (auto it = listed->rbegin(); it != listed->rend() && rows.size() < limit; ++it)
    rows.push_back(lesson_row(it->first, *it->second));
  return rows;
}

}  // namespace zelvane::tools
