// Transaction: several puts and deletes staged on one branch against the state
// it had when opened, committed as one commit if the branch has not moved.
// Optimistic by default: nothing is locked while it is open. An exclusive one
// holds the branch's writer mutex from its opening until it is committed or
// dropped, so single-key writes and merges into the branch wait for it and
// only another transaction can still move the head under it. Owned by one
// caller and not to be shared between threads; the store it names may be.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zelvane/store.h"

namespace zelvane {

enum class TxMode { Optimistic, Exclusive };

class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const std::string& branch() const { return branch_; }
  const CommitId& base_head() const { return base_head_; }
  uint64_t base_seq() const { return base_seq_; }

 private:
  friend StoreResult<Transaction> tx_begin(std::shared_ptr<BranchStore> store, std::string_view branch,
                                           TxMode mode);
  friend EntryRef tx_get(const Transaction& tx, std::string_view key);
  friend Status<StoreError> tx_put(Transaction& tx, std::string_view key, const PutRequest& request);
  friend Status<StoreError> tx_delete(Transaction& tx, std::string_view key);
  friend StoreResult<CommitId> tx_commit(Transaction&& tx, std::optional<std::string> message);
  Transaction();

  std::shared_ptr<BranchStore> store_;
  std::string branch_;
  CommitId base_head_;
  uint64_t base_seq_ = 0;
  Snapshot base_snapshot_;
  // Key to staged put, or nullopt for a staged delete; the latest staging
  // wins. Kept in memory of the transaction's own, given back whole when it
  // ends (transaction.cpp); null only once the transaction was moved from,
  // and made afresh by staging() when such a one is used.
  struct Staging;
  std::unique_ptr<Staging> staging_;
  Staging& staging();
  // Set in an exclusive transaction; dropping it unlocks the writer mutex.
  std::shared_ptr<const void> writer_hold_;
};

// Opens a transaction on `branch`'s current head. An exclusive one first waits
// for the branch's writer mutex: a thread that holds one must not make a
// single-key write or a merge into the same branch until it is done.
StoreResult<Transaction> tx_begin(std::shared_ptr<BranchStore> store, std::string_view branch,
                                  TxMode mode = TxMode::Optimistic);
// What the transaction sees for `key`: its own staging, else the base state.
EntryRef tx_get(const Transaction& tx, std::string_view key);
// Checks and stages a put. A first embedding fixes the store's embedding
// dimension even if the transaction is later dropped.
Status<StoreError> tx_put(Transaction& tx, std::string_view key, const PutRequest& request);
Status<StoreError> tx_delete(Transaction& tx, std::string_view key);
// Commits what is staged (in key order) as one commit with `message`, unless
// the branch moved meanwhile; returns the branch's head afterwards.
StoreResult<CommitId> tx_commit(Transaction&& tx, std::optional<std::string> message);

}  // namespace zelvane
