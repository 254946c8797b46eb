// Reading: get, at, list, log and diff. Each read copies the head under short
// locks and then works on that commit's immutable snapshot.

#include "branch_store.h"
#include "read_marks_internal.h"

namespace zelvane {

// Serves reads by resolving a branch name or commit id to one commit and then working on that
// commit's snapshot or its chain of first parents. Because the head is taken once per read, a
// later head move does not change what that read sees. Key reads and listings also leave read
// marks when the store has a retention budget; the other reads leave none. Errors from the lookups
// are passed on unchanged.
const char* diff_kind_word(DiffKind kind) {
  switch (kind) {
    case DiffKind::Added: return "added";
    case DiffKind::Removed: return "removed";
    case DiffKind::Modified: return "modified";
  }
  return "modified";
}

// A null entry is returned as a success, not as an error, and leaves no read mark.
StoreResult<EntryRef> store_get(BranchStore& store, std::string_view branch, std::string_view key) {
  auto head = branch_head_commit(store, branch);
  ZELVANE_TRY(head);
  EntryRef entry = snapshot_get((*head)->snapshot, key);
  if (entry && retention_budget(store)) mark_read(store, branch, key, (*head)->seq);
  return entry;
}

// Walks back from the head along first parents. With the head at seq 5 and seq 3 requested, it
// steps to 4 and then 3; a request for 6 fails at once and reports 5 as the head's seq.
StoreResult<CommitRef> store_at(const BranchStore& store, std::string_view branch, uint64_t seq) {
  auto head = branch_head_commit(store, branch);
  ZELVANE_TRY(head);
  CommitRef commit = std::move(*head);
  if (seq > commit->seq) {
    return Err(StoreError(StoreError::NoCommitAtSeq{std::string(branch), seq, commit->seq}));
  }
  // Every commit's seq is its first parent's plus one, so this stops at `seq`.
  while (commit->seq > seq) {
    auto parent = history_commit(store, branch, commit->parents.front());
    ZELVANE_TRY(parent);
    commit = std::move(*parent);
  }
  return commit;
}

StoreResult<std::vector<std::pair<std::string, EntryRef>>> store_list(BranchStore& store,
                                                                     std::string_view branch,
                                                                     std::string_view prefix,
                                                                     std::optional<size_t> limit) {
  auto head = branch_head_commit(store, branch);
  ZELVANE_TRY(head);
  // A limit of 0 is still a limit and takes the first path; only an absent one collects the whole
  // prefix.
  auto listed = limit ? take_prefix_entries((*head)->snapshot, prefix, *limit)
                      : collect_prefix_entries((*head)->snapshot, prefix);
  // Marks carry the seq of the head that was listed, even if the branch has moved on since.
  if (retention_budget(store)) mark_read_list(store, branch, (*head)->seq, listed);
  return listed;
}

StoreResult<std::vector<LogItem>> store_log(const BranchStore& store, std::string_view branch,
                                            std::optional<size_t> limit) {
  auto head = branch_head_id(store, branch);
  ZELVANE_TRY(head);
  std::vector<LogItem> items;
  std::optional<CommitId> next = *head;
  // A limit of 0 gives an empty log, but an unknown branch has already failed above.
  while (next && (!limit || items.size() < *limit)) {
    auto commit = history_commit(store, branch, *next);
    ZELVANE_TRY(commit);
    const Commit& c = **commit;
    items.push_back(LogItem{c.id, c.seq, c.message, c.parents, c.ops.size()});
    // Only the first parent is followed. For a merge commit that is the target's previous head, so
    // commits reachable only through the merged source are not listed.
    next = c.parents.empty() ? std::nullopt : std::optional<CommitId>(c.parents.front());
  }
  return items;
}

// A branch name wins over a commit id spelled the same way. Text that is neither is reported as a
// missing branch, while a well-formed id with no commit gives NoSuchCommit.
StoreResult<CommitRef> resolve_commit(const BranchStore& store, std::string_view text) {
  if (has_branch(store, text)) return branch_head_commit(store, text);
  auto id = parse_commit_id(text);
  if (!id.ok()) return Err(StoreError(StoreError::NoSuchBranch{std::string(text)}));
  return commit_by_id(store, *id);
}

std::vector<DiffChange> diff_snapshots(const Snapshot& a, const Snapshot& b) {
  std::vector<DiffChange> changes;
  // Kinds are seen from a to b: a key found only in b is Added. A visited key whose two entries
  // compare equal matches no case and is left out.
  a.diff(b, [&](std::string_view key, const EntryRef* in_a, const EntryRef* in_b) {
    if (!in_b) {
      changes.push_back({std::string(key), DiffKind::Removed});
    } else if (!in_a) {
      changes.push_back({std::string(key), DiffKind::Added});
    } else if (!entries_equal(**in_a, **in_b)) {
      changes.push_back({std::string(key), DiffKind::Modified});
    }
    return true;
  });
  return changes;
}

StoreResult<std::vector<DiffChange>> store_diff(const BranchStore& store, std::string_view a,
                                                std::string_view b) {
  auto first = resolve_commit(store, a);
  ZELVANE_TRY(first);
  auto second = resolve_commit(store, b);
  ZELVANE_TRY(second);
  return diff_snapshots((*first)->snapshot, (*second)->snapshot);
}

}  // namespace zelvane
