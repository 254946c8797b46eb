// Merge: base search over the commit graph, fast-forward, and the three-way
// merge of snapshots under a policy.
#include "zelvane/merge.h"
#include "zelvane/merge_words.h"

#include <algorithm>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <vector>

#include "branch_store.h"

namespace zelvane {
namespace {

// A set of commit ids kept in one array (open addressing, linear probing):
// the base search inserts a few hundred ids per merge, and a node allocated
// per id cost as much as the search itself.
class IdSet {
 public:
  // Adds `id`; false when it was there already.
  bool insert(const CommitId& id) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot& slot = slots_[slot_of(slots_, id)];
    if (slot.used) return false;
    slot = Slot{id, true};
    ++size_;
    return true;
  }
  bool contains(const CommitId& id) const { return !slots_.empty() && slots_[slot_of(slots_, id)].used; }

 private:
  struct Slot {
    CommitId id;
    bool used = false;
  };

  // The slot holding `id`, else the empty slot where it would go.
  static size_t slot_of(const std::vector<Slot>& slots, const CommitId& id) {
    const size_t mask = slots.size() - 1;
    size_t i = CommitIdHash{}(id) & mask;
    while (slots[i].used && slots[i].id != id) i = (i + 1) & mask;
    return i;
  }

  void grow() {
    std::vector<Slot> old(std::max<size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.used) slots_[slot_of(slots_, s.id)] = s;
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// The source head's ancestry, explored only as far as the questions asked of
// it need: in decreasing generation, down to the generation of the commit
// asked about. Every ancestor of the head with a generation at or above g is
// reached through commits of generation at or above g, so once the frontier
// holds nothing at or above g the reached set is complete down to g. The
// caller holds the commit table's read lock for the object's lifetime.
class LazyAncestry {
 public:
  LazyAncestry(const BranchStore& store, const CommitId& head) : store_(store) { enqueue(head); }

  // Whether the head reaches `id`; `commit` is its entry in the table, or
  // null when it is not there.
  bool contains(const CommitId& id, const Commit* commit) {
    if (commit) explore_down_to(commit->generation);
    return reached_.contains(id);
  }

 private:
  struct Lower {
    bool operator()(const Commit* a, const Commit* b) const { return a->generation < b->generation; }
  };

  void enqueue(const CommitId& id) {
    if (!queued_.insert(id)) return;
    const CommitTable::Slot* slot = store_.commits.find(id);
    if (!slot) {
      reached_.insert(id);  // a parent not in the table is reached, with nothing behind it
      return;
    }
    frontier_.push(slot->commit.get());
  }

  void explore_down_to(uint64_t generation) {
    while (!frontier_.empty() && frontier_.top()->generation >= generation) {
      const Commit* c = frontier_.top();
      frontier_.pop();
      reached_.insert(c->id);
      for (const CommitId& parent : c->parents) enqueue(parent);
    }
  }

  const BranchStore& store_;
  std::priority_queue<const Commit*, std::vector<const Commit*>, Lower> frontier_;
  IdSet queued_;
  IdSet reached_;
};

// The merge base: the first ancestor of `target` in breadth-first order over
// all parents (first parent first) that `source` reaches. The walk from the
// target stops at the base, and the source's ancestry is explored only down
// to the generations the walk asks about, so the cost follows the commits
// since the base, not the history behind it.
std::optional<CommitId> merge_base(const BranchStore& store, const CommitId& source, const CommitId& target) {
  std::shared_lock lock(store.commits_lock);
  LazyAncestry ancestry(store, source);
  IdSet reached;
  std::vector<CommitId> queue{target};
  for (size_t at = 0; at < queue.size(); ++at) {
    const CommitId id = queue[at];
    if (!reached.insert(id)) continue;
    const CommitTable::Slot* slot = store.commits.find(id);
    const Commit* commit = slot ? slot->commit.get() : nullptr;
    if (ancestry.contains(id, commit)) return id;
    if (!commit) continue;
    for (const CommitId& parent : commit->parents) queue.push_back(parent);
  }
  return std::nullopt;
}

bool same_side(const EntryRef* a, const EntryRef* b) {
  if (!a || !b) return !a && !b;
  return *a == *b || entries_equal(**a, **b);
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
  const auto i = static_cast<size_t>(policy);
  return i < std::size(kMergePolicyWords) ? kMergePolicyWords[i].data() : "";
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
  for (size_t i = 0; i < std::size(kMergePolicyWords); ++i)
    if (lowered == kMergePolicyWords[i]) return static_cast<MergePolicy>(i);
  return std::nullopt;
}

MergedSnapshots merge_snapshots(const Snapshot& base, const Snapshot& target, const Snapshot& source,
                                MergePolicy policy, uint64_t seq) {
  MergedSnapshots out;
  // One walk over the three versions, skipping what the source shares with
  // the base or the target: each key the source changed, with its three
  // entries. A source change taken goes onto the target as a put at `seq` (or
  // a delete), giving the entry apply_ops would give the op; the merged
  // snapshot is built from the target's nodes as the walk passes them.
  using Choice = Snapshot::Choice;
  // The walk keeps only each merged key's record (shared with the merged
  // snapshot; a delete's holds no entry); the operations are built from the
  // records afterwards, into a vector of the final size.
  std::vector<Snapshot::Record> records;
  out.snapshot = Snapshot::merge3(base, target, source, [&](std::string_view key, const EntryRef* b,
                                                            const EntryRef* t, const EntryRef* s) -> Choice {
    if (same_side(b, s)) return {};  // the source's change undone, or equal: the target's side stays
    if (!same_side(b, t)) {
      // Changed on both sides: the same change, or a conflict.
      if (same_side(t, s)) return {};
      out.conflicts.emplace_back(key);
      if (policy != MergePolicy::Theirs) return {};
    }
    if (!s) {
      records.emplace_back(key, nullptr);
      return {Choice::Kind::Remove, nullptr};
    }
    EntryRef entry = entry_of_put(**s, t, seq);
    Snapshot::Record record(key, entry);
    records.push_back(record);
    return {Choice::Kind::Put, std::move(entry), std::move(record)};
  });
  out.ops.reserve(records.size());
  for (const Snapshot::Record& record : records) {
    if (record.value()) out.ops.push_back(put_from_entry(record.key(), *record.value()));
    else out.ops.push_back(Operation{Operation::Delete{std::string(record.key())}});
  }
  out.kept = CommitOps::build(records.size(), [&](size_t i) {
    const CommitOps::Kind kind = records[i].value() ? CommitOps::Kind::Put : CommitOps::Kind::Delete;
    return std::pair{kind, std::move(records[i])};
  });
  return out;
}

StoreResult<CommitId> fast_forward(BranchStore& store, std::string_view branch, const CommitId& expected,
                                   const CommitId& new_head) {
  // The source's head may have been pruned by a discard since it was read.
  const CommitId needed[] = {new_head};
  JournalRecord record{JournalRecord::HeadMoved{std::string(branch), new_head}};
  ZELVANE_TRY(move_head(store, branch, HeadMove{expected, new_head, needed, {&record, 1}, {}}));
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

  std::optional<CommitId> base = merge_base(store, *source_head, *target_head);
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
    target_snapshot.diff(source_snapshot, [&](std::string_view key, const EntryRef* a, const EntryRef* b) {
      if (!same_side(a, b)) result.changed.emplace_back(key);
    });
    auto moved = fast_forward(store, target, *target_head, *source_head);
    ZELVANE_TRY(moved);
    result.kind = MergeKind::FastForward;
    result.head = *source_head;
    return result;
  }

  // Wraps to 0 after 2^64 - 1, which append_commit refuses.
  const uint64_t seq = (*target_commit)->seq + 1;
  MergedSnapshots merged =
      merge_snapshots((*base_commit)->snapshot, target_snapshot, source_snapshot, policy, seq);
  if (policy == MergePolicy::Fail && !merged.conflicts.empty())
    return Err(StoreError(StoreError::MergeConflict{std::move(merged.conflicts)}));
  result.conflicts = std::move(merged.conflicts);
  if (merged.ops.empty()) return result;

  result.changed.reserve(merged.ops.size());
  for (const Operation& op : merged.ops) result.changed.push_back(op.key());
  NewCommit commit;
  commit.parents = {*target_head, *source_head};
  commit.seq = seq;
  commit.message = "merge " + std::string(source) + " into " + std::string(target) + " (" +
                   merge_policy_word(policy) + ")";
  commit.snapshot = std::move(merged.snapshot);
  commit.ops = std::move(merged.ops);
  commit.kept = std::move(merged.kept);
  auto id = append_commit(store, target, *target_head, std::move(commit));
  ZELVANE_TRY(id);
  result.kind = MergeKind::Merged;
  result.head = *id;
  return result;
}

}  // namespace zelvane
