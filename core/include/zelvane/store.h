// BranchStore: the branchable in-memory key/value store. Named branches point
// at head commits in a table of immutable, content-addressed commits; a fork
// shares its source's state without copying. Every function here may be
// called from any thread at once on one shared store; failures are
// StoreErrors that leave the store unchanged unless a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvane/commit.h"
#include "zelvane/commit_id.h"
#include "zelvane/entry.h"
#include "zelvane/journal.h"
#include "zelvane/result.h"
#include "zelvane/snapshot.h"
#include "zelvane/store_error.h"

namespace zelvane {

// Opaque; shared by reference counting among every caller and thread that uses
// the store. Releasing the last handle releases the tables and the sink.
class BranchStore;

template <typename T>
using StoreResult = Result<T, StoreError>;

// --- creation and lookups ------------------------------------------------------

// A store holding the genesis commit and one branch, `default_branch`, at it.
// Emits no journal record.
std::shared_ptr<BranchStore> store_new(std::string default_branch);

const std::string& default_branch_name(const BranchStore& store);
bool has_branch(const BranchStore& store, std::string_view name);
// Every commit of the table, in id byte order.
std::vector<CommitRef> all_commits(const BranchStore& store);
// How many commits the table holds, without copying them.
size_t commit_count(const BranchStore& store);
StoreResult<CommitRef> commit_by_id(const BranchStore& store, const CommitId& id);
StoreResult<CommitId> branch_head_id(const BranchStore& store, std::string_view branch);
StoreResult<CommitRef> branch_head_commit(const BranchStore& store, std::string_view branch);

// --- writing -------------------------------------------------------------------

// Single-key writes to one branch that arrive while another is being
// journaled wait in a queue, and the one at its front writes them together:
// each its own commit on the one before, in the order they queued, handed to
// the journal sink as one group (so a durable sink waits for the disk once
// for all of them). Each write returns only after its commit is journaled
// and shows on the branch; when the group is refused, each write in it that
// was not taken fails with the refusal.

// The most single-key writes one group of a branch takes.
inline constexpr size_t kMaxWriteGroup = 128;

// One commit "put {key}" with one Put operation, even when the key already
// holds an equal entry; returns its id. While a memory budget is set an
// eviction commit may follow. The put's result is its commit alone: when that
// eviction fails, the put still stands and succeeds, and the eviction's error
// is left in `*eviction_error` (when given) for the caller to log.
StoreResult<CommitId> store_put(BranchStore& store, std::string_view branch, std::string_view key,
                                const PutRequest& request, std::optional<StoreError>* eviction_error = nullptr);
// One commit "delete {key}" when the key exists; otherwise no commit and the
// unchanged head.
StoreResult<CommitId> store_delete(BranchStore& store, std::string_view branch, std::string_view key);

// --- reading -------------------------------------------------------------------

struct LogItem {
  CommitId id;
  uint64_t seq = 0;
  std::optional<std::string> message;
  std::vector<CommitId> parents;
  uint64_t op_count = 0;
};

enum class DiffKind : uint8_t { Added = 0, Removed = 1, Modified = 2 };
const char* diff_kind_word(DiffKind kind);  // "added", "removed", "modified"

struct DiffChange {
  std::string key;
  DiffKind kind;
};

// The head's entry for `key`, or null. The key is not validated.
StoreResult<EntryRef> store_get(BranchStore& store, std::string_view branch, std::string_view key);
// The commit `branch` had at `seq` (following first parents from the head).
StoreResult<CommitRef> store_at(const BranchStore& store, std::string_view branch, uint64_t seq);
// (key, entry) pairs of the head whose keys begin with `prefix`, in key order.
StoreResult<std::vector<std::pair<std::string, EntryRef>>> store_list(BranchStore& store,
                                                                     std::string_view branch,
                                                                     std::string_view prefix,
                                                                     std::optional<size_t> limit);
// Newest first along first parents.
StoreResult<std::vector<LogItem>> store_log(const BranchStore& store, std::string_view branch,
                                            std::optional<size_t> limit);
// `a` and `b` each name a branch, else a commit id in hexadecimal.
StoreResult<std::vector<DiffChange>> store_diff(const BranchStore& store, std::string_view a,
                                                std::string_view b);
StoreResult<CommitRef> resolve_commit(const BranchStore& store, std::string_view text);
// Changes from `a` to `b` in key order; entries compared with entries_equal.
std::vector<DiffChange> diff_snapshots(const Snapshot& a, const Snapshot& b);

// --- journal -------------------------------------------------------------------

// Installs `sink`, replacing (and releasing) any earlier one once the appends in
// progress have finished. From now on every change reaches it first.
void set_journal_sink(BranchStore& store, std::shared_ptr<JournalSink> sink);

// --- branches ------------------------------------------------------------------

struct BranchInfo {
  std::string name;
  CommitId head;
  uint64_t seq = 0;    // the head commit's
  uint64_t count = 0;  // keys in the head's snapshot
  CommitId base;       // where the branch was created
  bool is_default = false;
};

struct DiscardedBranch {
  std::string name;
  CommitId base;
  uint64_t commits = 0;  // how far the head had moved past the base, in seqs
};

// 1 to 255 bytes of UTF-8 with no control or white-space character.
Status<StoreError> check_branch_name(std::string_view name);
// A new branch at `source`'s head (copying its read marks); returns that head.
StoreResult<CommitId> store_fork(BranchStore& store, std::string_view source, std::string_view name);
// A new branch at the commit `source` had at `at_seq`; returns that commit.
StoreResult<CommitId> store_fork_at(BranchStore& store, std::string_view source, uint64_t at_seq,
                                    std::string_view name);
// Removes a branch (never the default one) and drops the commits no other
// branch reaches.
Status<StoreError> store_discard(BranchStore& store, std::string_view name);
// In byte order of the names.
std::vector<BranchInfo> store_branches(const BranchStore& store);
// The last 100 discards, oldest first.
std::vector<DiscardedBranch> recent_discards(const BranchStore& store);

// --- retention setting -----------------------------------------------------------

struct RetentionBudget {
  uint64_t memory_budget = 0;  // ceiling on each branch's size, in bytes
  double half_life = 0;        // commits over which a score halves; <= 0: no ageing
};

// Set once by the store's opener, right after store_new and before sharing.
void set_retention_budget(BranchStore& store, RetentionBudget budget);
std::optional<RetentionBudget> retention_budget(const BranchStore& store);

}  // namespace zelvane
