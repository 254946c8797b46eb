// Retention: sizes, scores, victims, and the eviction commit that follows a
// put while a memory budget is set.
#include "zelvane/retention.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "branch_store.h"
#include "read_marks_internal.h"
#include "zelvane/total_order.h"

namespace zelvane {
namespace {

// Bounds the retries when other writers keep moving the head. Once they run out, evict_over_budget
// returns no commit and no error, and the branch stays as it is until the next call.
constexpr int kMaxEvictionAttempts = 1024;

// The size of `commit`'s snapshot. The store keeps, per branch, the size at
// the last head it measured; from there only the keys that differ are
// visited (shared subtrees are skipped), so a put under budget costs its own
// keys, not a walk of the branch.
StoreResult<uint64_t> branch_size(BranchStore& store, std::string_view branch, const CommitRef& commit) {
  std::optional<std::pair<CommitId, uint64_t>> known;
  {
    // Held only to copy the pair out; the lookup and the diff below run without it.
    std::lock_guard lock(store.sizes_lock);
    auto it = store.branch_sizes.find(branch);
    if (it != store.branch_sizes.end()) known = it->second;
  }
  uint64_t size = 0;
  CommitRef from;
  if (known) {
    if (known->first == commit->id) return known->second;
    auto found = commit_by_id(store, known->first);
    // A failed lookup is not an error here: `from` stays null and the whole snapshot is measured
    // instead.
    if (found.ok()) from = std::move(*found);
  }
  if (from) {
    // Signed, because a change can shrink the branch: with 1000 known and an entry of 200 replaced
    // by one of 150, delta is -50 and the size 950.
    int64_t delta = 0;
    from->snapshot.diff(commit->snapshot, [&](std::string_view key, const EntryRef* was, const EntryRef* now) {
      if (was) delta -= static_cast<int64_t>(entry_size(key, **was));
      if (now) delta += static_cast<int64_t>(entry_size(key, **now));
      return true;
    });
    size = static_cast<uint64_t>(static_cast<int64_t>(known->second) + delta);
  } else {
    size = snapshot_size(commit->snapshot);
  }
  std::lock_guard lock(store.sizes_lock);
  // Threads may store their results in either order. Each pair holds a commit and that commit's
  // own size, so a later diff can start from whichever was stored last.
  store.branch_sizes.insert_or_assign(std::string(branch), std::make_pair(commit->id, size));
  return size;
}

}  // namespace

// A key of size 5 with a value of size 100 and an embedding of 10 counts 128 + 5 + 100 + 40 = 273;
// a meta pair of sizes 3 and 4 adds 55. branch_size and select_victims must both count this way,
// or they would disagree on whether the branch is over budget.
uint64_t entry_size(std::string_view key, const Entry& entry) {
  uint64_t size = 128 + key.size() + entry.value->size();
  if (entry.embedding) size += 4 * entry.embedding->size();
  for (const auto& [k, v] : entry.meta) size += 48 + k.size() + v.size();
  return size;
}

// Importance halves for every half_life of sequence numbers since the last access. With importance
// 0.8, last access 10, a read mark of 30, now 50 and half_life 20, the age is 20 and the score
// 0.4.
double retention_score(const Entry& entry, std::optional<uint64_t> last_read, uint64_t now,
                       double half_life) {
  const double importance = static_cast<double>(entry.importance);
  if (half_life <= 0) return importance;
  uint64_t last = entry.last_access_seq;
  if (last_read && *last_read > last) last = *last_read;
  // A mark may be newer than `now`; the unsigned subtraction would then wrap to a huge age and
  // push the score towards 0.
  uint64_t age = last <= now ? now - last : 0;
  return std::exp2(-(static_cast<double>(age) / half_life)) * importance;
}

uint64_t snapshot_size(const Snapshot& snapshot) {
  uint64_t total = 0;
  snapshot.for_each([&](std::string_view key, const EntryRef& entry) {
    total += entry_size(key, *entry);
    return true;
  });
  return total;
}

std::vector<EvictionCandidate> select_victims(const Snapshot& snapshot, uint64_t now,
                                              const BranchReadMarks& marks, const RetentionBudget& budget) {
  std::vector<EvictionCandidate> candidates;
  candidates.reserve(snapshot.size());
  uint64_t total = 0;
  snapshot.for_each([&](std::string_view key, const EntryRef& entry) {
    std::optional<uint64_t> mark;
    if (auto it = marks.find(key); it != marks.end()) mark = it->second;
    uint64_t size = entry_size(key, *entry);
    total += size;
    candidates.push_back({std::string(key), entry, retention_score(*entry, mark, now, budget.half_life), size});
    return true;
  });
  if (total <= budget.memory_budget) return {};
  // Lowest score first, ties by key, so equal input gives the same victims. Comparing integer keys
  // keeps the order consistent even for a NaN score, which `<` on doubles would not.
  std::sort(candidates.begin(), candidates.end(), [](const EvictionCandidate& a, const EvictionCandidate& b) {
    std::int64_t ka = total_order_key(a.score), kb = total_order_key(b.score);
    if (ka != kb) return ka < kb;
    return a.key < b.key;
  });
  // Takes victims until the rest fits: sizes 300, 200, 500 in score order with a budget of 600 go
  // from 1000 to 700 to 500, so two are taken.
  size_t taken = 0;
  uint64_t removed = 0;
  while (taken < candidates.size() && total - removed > budget.memory_budget) removed += candidates[taken++].size;
  candidates.resize(taken);
  return candidates;
}

std::string eviction_message(size_t victims) {
  return "evict " + std::to_string(victims) + " entr(ies) over budget";
}

StoreResult<std::optional<CommitId>> evict_over_budget(BranchStore& store, std::string_view branch) {
  // One copy serves all attempts, so a budget changed meanwhile counts from the next call.
  const std::optional<RetentionBudget> budget = retention_budget(store);
  if (!budget) return std::optional<CommitId>();
  for (int attempt = 1; attempt <= kMaxEvictionAttempts; ++attempt) {
    // Read afresh on each attempt, since the size, victims and parent must all belong to the same
    // head.
    auto head_id = branch_head_id(store, branch);
    ZELVANE_TRY(head_id);
    auto head = commit_by_id(store, *head_id);
    ZELVANE_TRY(head);
    const CommitRef& commit = *head;

    auto size = branch_size(store, branch, commit);
    ZELVANE_TRY(size);
    if (*size <= budget->memory_budget) return std::optional<CommitId>();

    BranchReadMarks marks = clone_read_marks(store, branch);
    std::vector<EvictionCandidate> victims = select_victims(commit->snapshot, commit->seq, marks, *budget);
    if (victims.empty()) return std::optional<CommitId>();

    NewCommit change;
    change.parents = {*head_id};
    change.seq = commit->seq + 1;
    change.message = eviction_message(victims.size());
    change.ops.reserve(victims.size());
    std::set<std::string> keys;
    for (const EvictionCandidate& v : victims) {
      change.ops.push_back(Operation{Operation::Evict{v.key}});
      keys.insert(v.key);
    }
    change.snapshot = apply_ops(commit->snapshot, change.ops, change.seq, &change.kept);
    // Passes the head that the victims were chosen from, so that a branch moved since then is
    // reported as BranchMoved.
    auto id = append_commit(store, branch, *head_id, std::move(change));
    if (id.ok()) {
      // Only after the commit succeeds: on a failed attempt the entries are still there and their
      // marks still count.
      forget_evicted_marks(store, branch, keys);
      return std::optional<CommitId>(*id);
    }
    // Only a moved branch is worth another attempt; other errors go to the caller.
    if (id.error().kind() != StoreErrorKind::BranchMoved) return Err(std::move(id).error());
    std::this_thread::yield();
  }
  return std::optional<CommitId>();
}

}  // namespace zelvane
