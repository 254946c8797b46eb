// The inside of BranchStore, shared by the store engine's own sources only:
// the tables with their locks, the Branch record, and the internal steps that
// every change goes through (move_head, append_commit, apply_ops, emit_record).
//
// Lock order (outermost first); each is released before a later one is
// taken unless nested as shown:
//   0. a branch's queue mutex, held alone (single-key writes waiting their turn);
//   1. a branch's writer mutex (single-key writes, merge into that branch, an
//      exclusive transaction from its opening to its end);
//   2. the branch table's lock: its read lock is held for a lookup; its write
//      lock by fork (around the name test, the start-commit test, the record
//      and the insertion) and by discard (from the lookup through pruning);
//   3. head_moves, shared by every head check-and-move, exclusive while a
//      discard prunes what only the discarded head reached;
//   4. a branch's head mutex; inside it the sink's read lock, then the commit
//      table's lock, one after the other;
//   5. the commit table's lock.
// The dimension, retention, read-marks and discards locks are taken with no
// table lock and no head mutex held (a writer mutex may be held), except that
// a discard takes the discards and read-marks mutexes inside the branch
// table's write lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "commit_table.h"
#include "zelvane/retention.h"
#include "zelvane/slab_pool.h"
#include "zelvane/store.h"

namespace zelvane {

struct QueuedWrite;
struct WriteWake;

// One branch. Its name is its key in the branch table; its seq and snapshot
// come from the head commit. `base` never changes.
struct Branch {
  explicit Branch(const CommitId& start) : base(start), head(start) {}
  Branch(const Branch&) = delete;
  Branch& operator=(const Branch&) = delete;

  const CommitId base;
  // Held by a head move from its checks through its journaling (which may
  // wait for the log's flush).
  std::mutex head_mutex;
  // Held only to read or to set `head` and `discarded`, so that a reader
  // never waits for a head move's flush: it sees the head as it was before.
  std::mutex head_read_mutex;
  CommitId head;           // set under both mutexes; read under either
  bool discarded = false;  // as head; once set, the head never moves again
  std::mutex writer;
  // Single-key writes waiting their turn, oldest first; the one at the front
  // writes a group of them (write.cpp). Taken with no other lock held.
  std::mutex queue_mutex;
  std::deque<QueuedWrite*> queue;  // guarded by queue_mutex
  // Guarded by queue_mutex. Whether a write has waited since the front last
  // took its group (that write waits on a wake of its own: it is the next
  // front), and the wake the later ones share (they are the next group).
  bool next_front_waits = false;
  std::shared_ptr<WriteWake> next_group;
};
using BranchRef = std::shared_ptr<Branch>;

struct ReadMarks {
  struct PerBranch {
    std::mutex mutex;
    BranchReadMarks marks;
  };
  std::mutex mutex;  // outer: guards the map; a branch's mutex is taken inside it
  std::map<std::string, std::shared_ptr<PerBranch>, std::less<>> branches;
};

// Invariants: every branch's head and base are in `commits`; every parent of
// a commit in `commits` is in `commits`; the default branch always exists;
// `commits` holds exactly what some head reaches (a discard prunes before it
// releases the branch table); each commit's refs count exactly the parent
// links and the heads at it. Every head move is made by move_head, under
// head_moves (shared) and the branch's head mutex, and is refused once the
// branch is marked discarded, so no record of a branch follows its discard
// record.
class BranchStore : public std::enable_shared_from_this<BranchStore> {
 public:
  explicit BranchStore(std::string default_branch) : default_branch(std::move(default_branch)) {}
  BranchStore(const BranchStore&) = delete;
  BranchStore& operator=(const BranchStore&) = delete;

  const std::string default_branch;

  mutable std::shared_mutex commits_lock;
  // Each commit with its count of references; a commit whose count falls
  // to 0 is unreachable and leaves the table (commit_table.cpp).
  CommitTable commits;

  mutable std::shared_mutex branches_lock;
  std::map<std::string, BranchRef, std::less<>> branches;

  // Shared around every head check-and-move; exclusive while pruning.
  mutable std::shared_mutex head_moves;

  mutable std::shared_mutex dimension_lock;
  std::optional<uint64_t> dimension;  // fixed by the first staged embedding

  mutable std::shared_mutex sink_lock;
  std::shared_ptr<JournalSink> sink;

  mutable std::shared_mutex retention_lock;
  std::optional<RetentionBudget> retention;

  mutable ReadMarks read_marks;

  // Retention's note of each branch's size at the last head it measured, so
  // that the check after a put visits only what changed since (retention.cpp).
  mutable std::mutex sizes_lock;
  std::map<std::string, std::pair<CommitId, uint64_t>, std::less<>> branch_sizes;

  static constexpr size_t kRecentDiscards = 100;
  mutable std::mutex discards_lock;
  std::deque<DiscardedBranch> discards;
};

// The commit table's reference counts; the caller holds commits_lock
// exclusively. add_commit adds `commit` unless an equal one is there (that
// one stays), and a new commit holds a reference to each of its parents;
// hold_commit counts one more branch head at `id`, which is in the table;
// release_commit counts one fewer and, when none is left, removes the commit
// and each ancestor left without one, moving them into `dropped` for the
// caller to free once it holds no lock. The cost follows what is removed.
void add_commit(BranchStore& store, CommitRef commit);
void hold_commit(BranchStore& store, const CommitId& id);
void release_commit(BranchStore& store, const CommitId& id, std::vector<CommitRef>& dropped);

// The branch named exactly `name`, or "no such branch: {}".
StoreResult<BranchRef> get_branch(const BranchStore& store, std::string_view name);

// A commit met while walking `branch`'s history: when it has gone because a
// discard removed the branch meanwhile, the branch is reported missing.
StoreResult<CommitRef> history_commit(const BranchStore& store, std::string_view branch, const CommitId& id);

// `snapshot` with `ops` applied in order as a commit at `seq`: a put keeps the
// created_seq the key holds at that point (else takes `seq`) and sets
// last_access_seq to `seq`; delete and evict remove the key. `kept`, when
// given, gets the ops as a commit keeps them (each put's record the one the
// snapshot took).
Snapshot apply_ops(Snapshot snapshot, const std::vector<Operation>& ops, uint64_t seq, CommitOps* kept = nullptr);

// The entry `put` leaves under its key as a commit at `seq` writes it:
// `existing` is the entry the key holds before, or null; an existing key keeps
// its created_seq, a new one takes `seq`.
EntryRef entry_of_put(const Operation::Put& put, const EntryRef* existing, uint64_t seq);
// The same for a put of `fields`' value, embedding, importance, ttl_commits
// and meta (its seqs take no part).
EntryRef entry_of_put(const Entry& fields, const EntryRef* existing, uint64_t seq);

// Writes `put` into `snapshot` as a commit at `seq` does, and gives the record
// the snapshot took. `existing` is the entry `snapshot` holds for the key now,
// or null: an existing key keeps its created_seq and its place in the tree
// (its value is assigned along a path that, after the commit's first
// operation, this snapshot alone holds); a new one is inserted with
// created_seq `seq`.
Snapshot::Record put_into(Snapshot& snapshot, const Operation::Put& put, const EntryRef* existing, uint64_t seq);

// The kind under which a commit keeps `op`.
CommitOps::Kind kept_kind(const Operation& op);

// One head move of `branch`, as move_head makes it: to one commit, or along
// a chain of new commits.
struct HeadMove {
  // The head the mover read; a different head fails with "branch `{}` moved
  // ...". Null only for replay, which checks nothing.
  std::optional<CommitId> expected;
  // Where the head goes when `added` is empty; otherwise the last of `added`.
  CommitId to;
  // Commits the move relies on that a discard may have pruned since the
  // mover read them (a new commit's parents, a fast-forward's target). With
  // `added`, they are the first new commit's parents, and give it its
  // generation.
  std::span<const CommitId> needed;
  // Handed to the sink as one group before anything changes; empty for
  // replay. With `added`, one commit record per new commit, in order.
  std::span<JournalRecord> records;
  // The new commits, in order, each after the first a child of the one
  // before, added to the table with the move (an equal commit already there
  // stays); empty when `to` is in the table already. Each commit record's
  // parents and message move into its commit once the sink has taken it.
  std::span<std::shared_ptr<Commit>> added;
};

// The one head check-and-move: under head_moves (shared) and the branch's
// head mutex, refuses a discarded branch, a moved head and a needed commit
// that has gone, hands the records to the sink, adds the new commits and
// moves the head. Fails with the check's text, changing nothing, or with the
// sink's. A sink that takes only a prefix of a chain's records gets that
// prefix made (the head at the last commit taken); `made`, when given, is
// set to how many records were taken (all of them on success).
Status<StoreError> move_head(BranchStore& store, std::string_view branch, HeadMove move, size_t* made = nullptr);

// The parts of a new commit, as a transaction, merge or eviction prepares them:
// `ops` for the id and the journal, `kept` the same ops as the commit keeps them.
struct NewCommit {
  std::vector<CommitId> parents;
  uint64_t seq = 0;
  std::optional<std::string> message;
  std::vector<Operation> ops;
  CommitOps kept;
  Snapshot snapshot;
};

// The one way a new commit enters the store: a move_head of `branch` from
// `expected` to the commit, journaled as a commit record.
StoreResult<CommitId> append_commit(BranchStore& store, std::string_view branch, const CommitId& expected,
                                    NewCommit commit);

// Hands `record` to the installed sink, if any; a refusal becomes the
// sink's text as a StoreError.
Status<StoreError> emit_record(const BranchStore& store, const JournalRecord& record);
// Hands `records` to the installed sink as one group (JournalSink::
// append_group); `taken` is how many it took, all of them when no sink is
// installed.
Status<StoreError> emit_group(const BranchStore& store, std::span<const JournalRecord> records, size_t& taken);

// The checks a staged put or delete of `key` makes before it touches
// anything (a put's first embedding fixes the store's dimension).
Status<StoreError> check_key(std::string_view key);
Status<StoreError> check_put(BranchStore& store, std::string_view key, const PutRequest& request);

// Retention's step after each successful put: evicts the lowest-scoring
// entries in one commit while the branch is over its memory budget; does
// nothing while no budget is set. Returns the eviction commit, if one was made.
StoreResult<std::optional<CommitId>> evict_over_budget(BranchStore& store, std::string_view branch);

}  // namespace zelvane
