// Transactions: staging checks, reading one's own writes, and the optimistic
// commit.

#include "zelvane/transaction.h"

#include <cmath>
#include <map>
#include <memory_resource>

#include "branch_store.h"
#include "zelvane/utf8.h"

namespace zelvane {
namespace {

// Fixes the store's embedding dimension at `n` unless one is fixed already,
// in which case `n` must equal it.
Status<StoreError> check_dimension(BranchStore& store, uint64_t n) {
  std::unique_lock lock(store.dimension_lock);
  if (store.dimension && *store.dimension != n) {
    return Err(StoreError(StoreError::DimensionMismatch{n, *store.dimension}));
  }
  store.dimension = n;
  return {};
}

}  // namespace

// The staged keys and requests sit in blocks of the transaction's own rather
// than among the heap's small blocks: a load of 10^6 keys would otherwise
// free millions of small blocks between the values it keeps, which the
// allocator then sorts during the puts that follow. The blocks go back whole
// when the transaction ends.
struct Transaction::Staging {
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::map<std::pmr::string, std::optional<PutRequest>, std::less<>> staged{&arena};
};

Transaction::Transaction() : staging_(std::make_unique<Staging>()) {}
Transaction::Transaction(Transaction&&) noexcept = default;
Transaction& Transaction::operator=(Transaction&&) noexcept = default;
Transaction::~Transaction() = default;

Transaction::Staging& Transaction::staging() {
  if (!staging_) staging_ = std::make_unique<Staging>();
  return *staging_;
}

namespace {

// Stages `what` for `key`; a key staged before keeps its node, so that
// staging one key again and again takes nothing more from the arena.
template <typename StagedMap>
void stage(StagedMap& staged, std::string_view key, std::optional<PutRequest> what) {
  if (auto it = staged.find(key); it != staged.end()) {
    it->second = std::move(what);
    return;
  }
  staged.emplace(std::pmr::string(key, staged.get_allocator()), std::move(what));
}

}  // namespace

// Checks 1 and 2 of every staging, plus the UTF-8 check that keeps the
// journal readable.
Status<StoreError> check_key(std::string_view key) {
  if (key.empty()) return Err(StoreError(StoreError::KeyEmpty{}));
  if (key.size() > kMaxKeyBytes) return Err(StoreError(StoreError::KeyTooLong{key.size()}));
  if (!is_valid_utf8(key)) return Err(StoreError(StoreError::InvalidUtf8{"key"}));
  return {};
}

Status<StoreError> check_put(BranchStore& store, std::string_view key, const PutRequest& request) {
  ZELVANE_TRY(check_key(key));
  const float importance = request.importance;
  if (std::isnan(importance) || importance < 0.0f || importance > 1.0f) {
    return Err(StoreError(StoreError::InvalidImportance{importance}));
  }
  if (request.embedding && request.embedding->empty()) return Err(StoreError(StoreError::EmbeddingEmpty{}));
  for (const auto& [k, v] : request.meta) {
    if (!is_valid_utf8(k)) return Err(StoreError(StoreError::InvalidUtf8{"meta key"}));
    if (!is_valid_utf8(v)) return Err(StoreError(StoreError::InvalidUtf8{"meta value"}));
  }
  if (request.embedding) ZELVANE_TRY(check_dimension(store, request.embedding->size()));
  return {};
}

StoreResult<Transaction> tx_begin(std::shared_ptr<BranchStore> store, std::string_view branch, TxMode mode) {
  Transaction tx;
  if (mode == TxMode::Exclusive) {
    auto found = get_branch(*store, branch);
    ZELVANE_TRY(found);
    BranchRef b = std::move(*found);
    b->writer.lock();
    tx.writer_hold_ = std::shared_ptr<const void>(nullptr, [b](const void*) { b->writer.unlock(); });
  }
  auto head = branch_head_commit(*store, branch);
  ZELVANE_TRY(head);
  tx.store_ = std::move(store);
  tx.branch_ = std::string(branch);
  tx.base_head_ = (*head)->id;
  tx.base_seq_ = (*head)->seq;
  tx.base_snapshot_ = (*head)->snapshot;
  return tx;
}

EntryRef tx_get(const Transaction& tx, std::string_view key) {
  if (!tx.staging_) return snapshot_get(tx.base_snapshot_, key);
  const auto& staging = tx.staging_->staged;
  auto staged = staging.find(key);
  if (staged == staging.end()) return snapshot_get(tx.base_snapshot_, key);
  if (!staged->second) return nullptr;
  const PutRequest& r = *staged->second;
  const uint64_t seq = tx.base_seq_ + 1;
  EntryRef base = snapshot_get(tx.base_snapshot_, key);
  auto entry = slab::make_pooled<Entry>();
  entry->value = r.value;
  entry->embedding = r.embedding;
  entry->importance = r.importance;
  entry->ttl_commits = r.ttl_commits;
  entry->meta = r.meta;
  entry->created_seq = base ? base->created_seq : seq;
  entry->last_access_seq = seq;
  return entry;
}

Status<StoreError> tx_put(Transaction& tx, std::string_view key, const PutRequest& request) {
  ZELVANE_TRY(check_put(*tx.store_, key, request));
  stage(tx.staging().staged, key, request);
  return {};
}

Status<StoreError> tx_delete(Transaction& tx, std::string_view key) {
  ZELVANE_TRY(check_key(key));
  stage(tx.staging().staged, key, std::nullopt);
  return {};
}

StoreResult<CommitId> tx_commit(Transaction&& tx, std::optional<std::string> message) {
  Transaction done = std::move(tx);  // consumed whatever the outcome
  if (message && !is_valid_utf8(*message)) return Err(StoreError(StoreError::InvalidUtf8{"message"}));

  std::vector<Operation> ops;
  for (auto& [key, staged] : done.staging().staged) {
    if (staged) {
      ops.push_back(Operation{Operation::Put{std::string(key), staged->value, staged->embedding, staged->importance,
                                             staged->ttl_commits, std::move(staged->meta)}});
    } else if (done.base_snapshot_.find(std::string_view(key))) {
      ops.push_back(Operation{Operation::Delete{std::string(key)}});
    }
  }
  if (ops.empty()) return done.base_head_;

  const uint64_t seq = done.base_seq_ + 1;
  NewCommit change;
  change.parents = {done.base_head_};
  change.seq = seq;
  change.message = std::move(message);
  change.snapshot = apply_ops(done.base_snapshot_, ops, seq, &change.kept);
  change.ops = std::move(ops);
  return append_commit(*done.store_, done.branch_, done.base_head_, std::move(change));
}

}  // namespace zelvane
