// Merge: base search over the commit graph, fast-forward, and the three-way
// merge of snapshots under a policy.
#include "zelvane/merge.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "branch_store.h"

namespace zelvane {
namespace {

struct IdHash {
  size_t operator()(const CommitId& id) const noexcept {
    size_t h;
    std::memcpy(&h, id.bytes.data(), sizeof h);  // the id is a hash already
    return h;
  }
};
using IdSet = std::unordered_set<CommitId, IdHash>;

// Breadth-first over all parents from `from`, under the commit table's read
// lock. With `ancestry` null, every reached id is collected into `reached`;
// otherwise the walk stops at the first reached id that `ancestry` holds and
// returns it.
std::optional<CommitId> walk_ancestors(const BranchStore& store, const CommitId& from, IdSet& reached,
                                       const IdSet* ancestry) {
  std::shared_lock lock(store.commits_lock);
  std::deque<CommitId> queue{from};
  while (!queue.empty()) {
    CommitId id = queue.front();
    queue.pop_front();
    if (!reached.insert(id).second) continue;
    if (ancestry && ancestry->contains(id)) return id;
    auto it = store.commits.find(id);
    if (it == store.commits.end()) continue;
    for (const CommitId& parent : it->second->parents) queue.push_back(parent);
  }
  return std::nullopt;
}

bool same_side(const EntryRef* a, const EntryRef* b) {
  if (!a || !b) return !a && !b;
  return *a == *b || entries_equal(**a, **b);
}

// A key whose entry differs (by entries_equal) between two snapshots, with
// both sides (null when absent); the pointers are into the snapshots.
struct Change {
  std::string_view key;
  const EntryRef* was;
  const EntryRef* now;
};

// The changes from `from` to `to`, in key order; subtrees the two share are
// skipped, so the cost follows the changed keys, not the snapshots' size.
std::vector<Change> changes(const Snapshot& from, const Snapshot& to) {
  std::vector<Change> out;
  from.diff(to, [&](std::string_view key, const EntryRef* a, const EntryRef* b) {
    if (!same_side(a, b)) out.push_back({key, a, b});
    return true;
  });
  return out;
}

Operation put_from_entry(std::string_view key, const Entry& e) {
  Operation::Put put;
  put.key.assign(key);
  put.value = e.value;
  put.embedding = e.embedding;
  put.importance = e.importance;
  put.ttl_commits = e.ttl_commits;
  put.meta = e.meta;
  return Operation{std::move(put)};
}

}  // namespace

const char* merge_policy_word(MergePolicy policy) {
  switch (policy) {
    case MergePolicy::Fail: return "fail";
    case MergePolicy::Ours: return "ours";
    case MergePolicy::Theirs: return "theirs";
  }
  return "";
}

const char* merge_kind_word(MergeKind kind) {
  switch (kind) {
    case MergeKind::UpToDate: return "up-to-date";
    case MergeKind::FastForward: return "fast-forward";
    case MergeKind::Merged: return "merged";
  }
  return "";
}

std::optional<MergePolicy> parse_merge_policy(std::string_view word) {
  std::string lowered(word);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lowered == "fail") return MergePolicy::Fail;
  if (lowered == "ours") return MergePolicy::Ours;
  if (lowered == "theirs") return MergePolicy::Theirs;
  return std::nullopt;
}

MergedSnapshots merge_snapshots(const Snapshot& base, const Snapshot& target, const Snapshot& source,
                                MergePolicy policy) {
  // The touched keys are those changed from the base on either side. A key
  // changed on one side only is, on the other, the same as in the base, so
  // the two change lists carry every entry the outcome needs.
  const std::vector<Change> ours = changes(base, target);
  const std::vector<Change> theirs = changes(base, source);
  MergedSnapshots out;
  auto take_source = [&](std::string_view key, const EntryRef* s) {
    if (s) {
      out.ops.push_back(put_from_entry(key, **s));
    } else {
      out.ops.push_back(Operation{Operation::Delete{std::string(key)}});
    }
  };
  size_t i = 0, j = 0;
  while (i < ours.size() || j < theirs.size()) {
    if (j == theirs.size() || (i < ours.size() && ours[i].key < theirs[j].key)) {
      ++i;  // changed on the target only: the target's side stays
    } else if (i == ours.size() || theirs[j].key < ours[i].key) {
      take_source(theirs[j].key, theirs[j].now);  // changed on the source only
      ++j;
    } else {
      // Changed on both sides: the same change, or a conflict.
      if (!same_side(ours[i].now, theirs[j].now)) {
        out.conflicts.emplace_back(ours[i].key);
        if (policy == MergePolicy::Theirs) take_source(theirs[j].key, theirs[j].now);
      }
      ++i;
      ++j;
    }
  }
  return out;
}

StoreResult<CommitId> fast_forward(BranchStore& store, std::string_view branch, const CommitId& expected,
                                   const CommitId& new_head) {
  auto found = get_branch(store, branch);
  ZELVANE_TRY(found);
  Branch& b = **found;
  std::shared_lock moves(store.head_moves);
  std::lock_guard head(b.head_mutex);
  // A branch discarded meanwhile has its discard record journaled already;
  // moving it now would journal a head move after it.
  if (b.discarded) return Err(StoreError(StoreError::NoSuchBranch{std::string(branch)}));
  if (b.head != expected) return Err(StoreError(StoreError::BranchMoved{std::string(branch), expected, b.head}));
  {
    // The source's head may have been pruned by a discard since it was read.
    std::shared_lock lock(store.commits_lock);
    if (!store.commits.contains(new_head)) return Err(StoreError(StoreError::NoSuchCommit{new_head}));
  }
  ZELVANE_TRY(emit_record(store, JournalRecord{JournalRecord::HeadMoved{std::string(branch), new_head}}));
  b.head = new_head;
  return new_head;
}

StoreResult<Merge> store_merge(BranchStore& store, std::string_view source, std::string_view target,
                               MergePolicy policy) {
  auto target_branch = get_branch(store, target);
  ZELVANE_TRY(target_branch);
  std::lock_guard writer((*target_branch)->writer);

  auto source_head = branch_head_id(store, source);
  ZELVANE_TRY(source_head);
  auto target_head = branch_head_id(store, target);
  ZELVANE_TRY(target_head);

  IdSet source_ancestry;
  walk_ancestors(store, *source_head, source_ancestry, nullptr);
  IdSet target_reached;
  std::optional<CommitId> base = walk_ancestors(store, *target_head, target_reached, &source_ancestry);
  if (!base) return Err(StoreError(StoreError::NoCommonAncestor{std::string(source), std::string(target)}));

  Merge result;
  result.target.assign(target);
  result.source.assign(source);
  result.base = *base;
  result.head = *target_head;
  if (*base == *source_head) return result;

  auto base_commit = commit_by_id(store, *base);
  ZELVANE_TRY(base_commit);
  auto target_commit = commit_by_id(store, *target_head);
  ZELVANE_TRY(target_commit);
  auto source_commit = commit_by_id(store, *source_head);
  ZELVANE_TRY(source_commit);
  const Snapshot& target_snapshot = (*target_commit)->snapshot;
  const Snapshot& source_snapshot = (*source_commit)->snapshot;

  if (*base == *target_head) {
    for (const Change& c : changes(target_snapshot, source_snapshot)) result.changed.emplace_back(c.key);
    auto moved = fast_forward(store, target, *target_head, *source_head);
    ZELVANE_TRY(moved);
    result.kind = MergeKind::FastForward;
    result.head = *source_head;
    return result;
  }

  MergedSnapshots merged = merge_snapshots((*base_commit)->snapshot, target_snapshot, source_snapshot, policy);
  if (policy == MergePolicy::Fail && !merged.conflicts.empty())
    return Err(StoreError(StoreError::MergeConflict{std::move(merged.conflicts)}));
  result.conflicts = std::move(merged.conflicts);
  if (merged.ops.empty()) return result;

  for (const Operation& op : merged.ops) result.changed.push_back(op.key());
  NewCommit commit;
  commit.parents = {*target_head, *source_head};
  commit.seq = (*target_commit)->seq + 1;
  commit.message = "merge " + std::string(source) + " into " + std::string(target) + " (" +
                   merge_policy_word(policy) + ")";
  commit.snapshot = apply_ops(target_snapshot, merged.ops, commit.seq);
  commit.ops = std::move(merged.ops);
  auto id = append_commit(store, target, *target_head, std::move(commit));
  ZELVANE_TRY(id);
  result.kind = MergeKind::Merged;
  result.head = *id;
  return result;
}

}  // namespace zelvane
