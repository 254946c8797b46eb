// Writing: single-key puts and deletes, and append_commit, the one way a new
// commit enters the store.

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

StoreResult<CommitId> append_commit(BranchStore& store, std::string_view branch, const CommitId& expected,
                                    NewCommit change) {
  const CommitId id = commit_id(change.parents, change.message, change.ops);
  auto found = get_branch(store, branch);
  ZELVANE_TRY(found);
  Branch& b = **found;

  // Held shared so that a discard's pruning never runs between the checks
  // below and the head move.
  std::shared_lock moves(store.head_moves);
  std::lock_guard head(b.head_mutex);
  if (b.discarded) return Err(StoreError(StoreError::NoSuchBranch{std::string(branch)}));
  if (b.head != expected) {
    return Err(StoreError(StoreError::BranchMoved{std::string(branch), expected, b.head}));
  }
  {
    // A merge's second parent belongs to another branch, which a discard may
    // have pruned since the merge read it: never commit a dangling parent.
    std::shared_lock lock(store.commits_lock);
    for (const CommitId& parent : change.parents) {
      if (!store.commits.contains(parent)) return Err(StoreError(StoreError::NoSuchCommit{parent}));
    }
  }

  JournalRecord record{JournalRecord::Commit{std::string(branch), std::move(change.parents), change.seq,
                                             std::move(change.message), std::move(change.ops)}};
  ZELVANE_TRY(emit_record(store, record));

  auto& body = std::get<JournalRecord::Commit>(record.body);
  auto commit = std::make_shared<Commit>();
  commit->id = id;
  commit->seq = change.seq;
  commit->parents = std::move(body.parents);
  commit->message = std::move(body.message);
  commit->ops = std::move(body.ops);
  commit->snapshot = std::move(change.snapshot);
  {
    std::unique_lock lock(store.commits_lock);
    store.commits.try_emplace(id, std::move(commit));  // an equal commit already there stays
  }
  b.head = id;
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
