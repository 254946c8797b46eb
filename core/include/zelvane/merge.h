// Merge: folds one branch (the source) into another (the target) through
// their most recent common ancestor: nothing, a fast-forward, or a three-way
// merge commit, with conflicts settled by a MergePolicy. Any thread may call;
// merges into one target run one at a time under its writer mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvane/store.h"

namespace zelvane {

enum class MergePolicy : uint8_t {
  Fail = 0,    // a conflict fails the merge and changes nothing
  Ours = 1,    // the target's version stays; the key is reported
  Theirs = 2,  // the source's version is taken; the key is reported
};

enum class MergeKind : uint8_t {
  UpToDate = 0,     // nothing done
  FastForward = 1,  // the target's head moved to the source's head
  Merged = 2,       // a new two-parent commit on the target
};

// "fail", "ours", "theirs".
const char* merge_policy_word(MergePolicy policy);
// "up-to-date", "fast-forward", "merged".
const char* merge_kind_word(MergeKind kind);

// The policy named by `word`, ASCII letters in any case; no trimming. Anything
// else gives nothing, and the caller words the refusal.
std::optional<MergePolicy> parse_merge_policy(std::string_view word);

// What a merge did.
struct Merge {
  std::string target;
  std::string source;
  std::vector<std::string> changed;    // keys whose state on the target changed, in key order
  std::vector<std::string> conflicts;  // keys changed differently on both sides, in key order
  CommitId head;                       // the target's head afterwards
  CommitId base;                       // the common ancestor used
  MergeKind kind = MergeKind::UpToDate;
};

StoreResult<Merge> store_merge(BranchStore& store, std::string_view source, std::string_view target,
                               MergePolicy policy);

// Moves `branch`'s head from `expected` to `new_head`, journaled as a head
// move; fails when the head is no longer `expected` or the sink refuses.
StoreResult<CommitId> fast_forward(BranchStore& store, std::string_view branch, const CommitId& expected,
                                   const CommitId& new_head);

struct MergedSnapshots {
  std::vector<Operation> ops;          // puts and deletes, in key order
  CommitOps kept;                      // the same, as the merge commit keeps them
  std::vector<std::string> conflicts;  // in key order
  Snapshot snapshot;                   // the target with `ops` applied as a commit at the given seq
};

// The three-way step over immutable snapshots; touches no lock. Costs the
// keys that differ from the base, not the size of the snapshots. `seq` is
// the merge commit's: the merged snapshot's new entries carry it.
MergedSnapshots merge_snapshots(const Snapshot& base, const Snapshot& target, const Snapshot& source,
                                MergePolicy policy, uint64_t seq);

}  // namespace zelvane
