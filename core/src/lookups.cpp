// Creating a store and the lookups every operation starts from.

#include "branch_store.h"

#include <algorithm>

namespace zelvane {

// Creates a store whose default branch points at a parentless genesis commit, and answers lookups
// of branches and commits by name or id. A table lookup takes that table's shared lock and copies
// out what it found, so the result stays usable after the lock is released. Branch heads take two
// steps: get_branch finds the branch, then its own head_read_mutex guards the head and the
// discarded flag. commit_by_id turns that head into a commit.
std::shared_ptr<BranchStore> store_new(std::string default_branch) {
  auto store = std::make_shared<BranchStore>(std::move(default_branch));
  auto genesis = slab::make_pooled<Commit>();
  genesis->message = "genesis";
  genesis->id = commit_id({}, genesis->message, {});
  // Copied before the move below, since the hold and the new branch still need the id.
  const CommitId id = genesis->id;
  add_commit(*store, std::move(genesis));
  hold_commit(*store, id);
  store->branches.emplace(store->default_branch, std::make_shared<Branch>(id));
  return store;
}

const std::string& default_branch_name(const BranchStore& store) { return store.default_branch; }

bool has_branch(const BranchStore& store, std::string_view name) {
  std::shared_lock lock(store.branches_lock);
  return store.branches.find(name) != store.branches.end();
}

std::vector<CommitRef> all_commits(const BranchStore& store) {
  std::shared_lock lock(store.commits_lock);
  std::vector<CommitRef> out;
  out.reserve(store.commits.size());
  store.commits.for_each([&](const CommitRef& commit) { out.push_back(commit); });
  // Sorting by id makes the result independent of the table's iteration order; it is not commit
  // order.
  std::sort(out.begin(), out.end(), [](const CommitRef& a, const CommitRef& b) { return a->id < b->id; });
  return out;
}

size_t commit_count(const BranchStore& store) {
  std::shared_lock lock(store.commits_lock);
  return store.commits.size();
}

StoreResult<CommitRef> commit_by_id(const BranchStore& store, const CommitId& id) {
  std::shared_lock lock(store.commits_lock);
  const CommitTable::Slot* slot = store.commits.find(id);
  if (!slot) return Err(StoreError(StoreError::NoSuchCommit{id}));
  return slot->commit;
}

StoreResult<BranchRef> get_branch(const BranchStore& store, std::string_view name) {
  std::shared_lock lock(store.branches_lock);
  auto it = store.branches.find(name);
  if (it == store.branches.end()) return Err(StoreError(StoreError::NoSuchBranch{std::string(name)}));
  return it->second;
}

// The table lock is already released when the head is read, so the branch may have been discarded
// in between. The flag catches that and gives the same error as an unknown name.
StoreResult<CommitId> branch_head_id(const BranchStore& store, std::string_view branch) {
  auto found = get_branch(store, branch);
  ZELVANE_TRY(found);
  Branch& b = **found;
  std::lock_guard lock(b.head_read_mutex);
  if (b.discarded) return Err(StoreError(StoreError::NoSuchBranch{std::string(branch)}));
  return b.head;
}

StoreResult<CommitRef> branch_head_commit(const BranchStore& store, std::string_view branch) {
  auto found = get_branch(store, branch);
  ZELVANE_TRY(found);
  Branch& b = **found;
  // No pruning between reading the head and taking its commit: a branch that
  // a discard removes meanwhile is reported missing, never half-read.
  std::shared_lock moves(store.head_moves);
  CommitId head;
  {
    std::lock_guard lock(b.head_read_mutex);
    if (b.discarded) return Err(StoreError(StoreError::NoSuchBranch{std::string(branch)}));
    head = b.head;
  }
  // head_moves stays held through this lookup, while the branch's mutex is already released.
  return commit_by_id(store, head);
}

// The branch is checked only after the commit lookup fails. If the branch is gone too, the error
// names the branch; if it still exists, the caller gets NoSuchCommit.
StoreResult<CommitRef> history_commit(const BranchStore& store, std::string_view branch, const CommitId& id) {
  auto commit = commit_by_id(store, id);
  if (!commit.ok() && !has_branch(store, branch)) {
    return Err(StoreError(StoreError::NoSuchBranch{std::string(branch)}));
  }
  return commit;
}

}  // namespace zelvane
