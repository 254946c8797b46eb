// Writing: single-key puts and deletes, move_head, the one head
// check-and-move, and append_commit, the one way a new commit enters the store.

#include <algorithm>
#include <thread>

#include "branch_store.h"
#include "zelvane/transaction.h"

namespace zelvane {
namespace {

constexpr int kMaxAttempts = 1024;

// A one-operation transaction under the branch's writer mutex, retried while
// writers that do not take that mutex move the branch.
StoreResult<CommitId> single_key_write(BranchStore& store, std::string_view branch, std::string_view key,
                                       const PutRequest* request, std::optional<StoreError>* eviction_error) {
  std::string message = (request ? "put " : "delete ") + std::string(key);
  auto found = get_branch(store, branch);
  ZELVANE_TRY(found);
  BranchRef b = std::move(*found);
  std::optional<StoreResult<CommitId>> result;
  {
    std::lock_guard writer(b->writer);
    for (int attempt = 1;; ++attempt) {
      auto tx = tx_begin(store.shared_from_this(), branch);
      if (!tx.ok()) {
        result.emplace(Err(std::move(tx).error()));
        break;
      }
      auto staged = request ? tx_put(*tx, key, *request) : tx_delete(*tx, key);
      if (!staged.ok()) {
        result.emplace(Err(std::move(staged).error()));
        break;
      }
      auto committed = tx_commit(std::move(*tx), message);
      if (committed.ok() || committed.error().kind() != StoreErrorKind::BranchMoved || attempt == kMaxAttempts) {
        result.emplace(std::move(committed));
        break;
      }
      std::this_thread::yield();
    }
  }
  b.reset();
  // The put is committed and journaled: an eviction failure is reported
  // beside its id, never as the put's failure (a caller retrying on an error
  // would write twice).
  if (request && result->ok()) {
    auto evicted = evict_over_budget(store, branch);
    if (!evicted.ok() && eviction_error) *eviction_error = std::move(evicted).error();
  }
  return std::move(*result);
}

}  // namespace

EntryRef entry_from_put(const Operation::Put& put, uint64_t created_seq, uint64_t seq) {
  auto entry = std::make_shared<Entry>();
  entry->value = put.value;
  entry->embedding = put.embedding;
  entry->importance = put.importance;
  entry->ttl_commits = put.ttl_commits;
  entry->meta = put.meta;
  entry->created_seq = created_seq;
  entry->last_access_seq = seq;
  return entry;
}

Snapshot apply_ops(Snapshot snapshot, const std::vector<Operation>& ops, uint64_t seq) {
  for (const Operation& op : ops) {
    if (const auto* put = std::get_if<Operation::Put>(&op.body)) {
      // A key that exists keeps its place in the tree: its value is assigned along a
      // path that, after the first operation, this commit's snapshot alone holds.
      if (const EntryRef* existing = snapshot.find(put->key)) {
        snapshot.assign(put->key, entry_from_put(*put, (*existing)->created_seq, seq));
      } else {
        snapshot = snapshot.insert(put->key, entry_from_put(*put, seq, seq));
      }
    } else {
      snapshot = snapshot.erase(op.key());
    }
  }
  return snapshot;
}

Status<StoreError> move_head(BranchStore& store, std::string_view branch, HeadMove move) {
  std::vector<CommitRef> dropped;  // freed after the locks are released
  auto found = get_branch(store, branch);
  ZELVANE_TRY(found);
  Branch& b = **found;

  // Held shared so that a discard's pruning never runs between the checks
  // below and the head move.
  std::shared_lock moves(store.head_moves);
  std::lock_guard head(b.head_mutex);
  // A branch discarded meanwhile has its discard record journaled already;
  // moving it now would journal a head move after it.
  if (b.discarded) return Err(StoreError(StoreError::NoSuchBranch{std::string(branch)}));
  if (move.expected && b.head != *move.expected) {
    return Err(StoreError(StoreError::BranchMoved{std::string(branch), *move.expected, b.head}));
  }
  if (!move.needed.empty()) {
    uint64_t generation = 0;
    std::shared_lock lock(store.commits_lock);
    for (const CommitId& id : move.needed) {
      auto it = store.commits.find(id);
      if (it == store.commits.end()) return Err(StoreError(StoreError::NoSuchCommit{id}));
      generation = std::max(generation, it->second->generation + 1);
    }
    if (move.added) move.added->generation = generation;
  }
  if (move.record) {
    ZELVANE_TRY(emit_record(store, *move.record));
    if (auto* body = std::get_if<JournalRecord::Commit>(&move.record->body); body && move.added) {
      move.added->parents = std::move(body->parents);
      move.added->message = std::move(body->message);
      move.added->ops = std::move(body->ops);
    }
  }
  {
    std::unique_lock lock(store.commits_lock);
    if (move.added) add_commit(store, std::move(move.added));
    hold_commit(store, move.to);
    release_commit(store, b.head, dropped);
  }
  b.head = move.to;
  return {};
}

StoreResult<CommitId> append_commit(BranchStore& store, std::string_view branch, const CommitId& expected,
                                    NewCommit change) {
  // Only genesis has seq 0: a new commit at 0 is the seq after 2^64 - 1,
  // wrapped.
  if (change.seq == 0) return Err(StoreError(StoreError::SeqExhausted{std::string(branch)}));
  auto commit = std::make_shared<Commit>();
  commit->id = commit_id(change.parents, change.message, change.ops);
  commit->seq = change.seq;
  commit->snapshot = std::move(change.snapshot);
  const CommitId id = commit->id;
  // A merge's second parent belongs to another branch, which a discard may
  // have pruned since the merge read it: never commit a dangling parent.
  const std::vector<CommitId> needed = change.parents;
  JournalRecord record{JournalRecord::Commit{std::string(branch), std::move(change.parents), change.seq,
                                             std::move(change.message), std::move(change.ops)}};
  ZELVANE_TRY(move_head(store, branch, HeadMove{expected, id, needed, &record, std::move(commit)}));
  return id;
}

StoreResult<CommitId> store_put(BranchStore& store, std::string_view branch, std::string_view key,
                                const PutRequest& request, std::optional<StoreError>* eviction_error) {
  if (eviction_error) eviction_error->reset();
  return single_key_write(store, branch, key, &request, eviction_error);
}

StoreResult<CommitId> store_delete(BranchStore& store, std::string_view branch, std::string_view key) {
  return single_key_write(store, branch, key, nullptr, nullptr);
}

}  // namespace zelvane
