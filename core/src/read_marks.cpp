// The retention setting and the read marks it switches on.

#include "branch_store.h"
#include "read_marks_internal.h"

namespace zelvane {
namespace {

// The branch's marks, created empty when it has none.
std::shared_ptr<ReadMarks::PerBranch> marks_of(ReadMarks& marks, std::string_view branch) {
  // The caller must hold marks.mutex, because a missing branch is inserted into the map here.
  auto it = marks.branches.find(branch);
  if (it == marks.branches.end()) {
    it = marks.branches.emplace(std::string(branch), std::make_shared<ReadMarks::PerBranch>()).first;
  }
  return it->second;
}

// Locks the map's mutex first and the branch's second, as do the other functions here that take
// both, so two callers can't block each other. A key already marked takes the new seq even when
// that is smaller.
template <typename Keys, typename KeyOf>
void mark_all(BranchStore& store, std::string_view branch, uint64_t seq, const Keys& keys, KeyOf key_of) {
  // Leaving first means that an empty read creates no marks for the branch.
  if (keys.empty()) return;
  std::lock_guard outer(store.read_marks.mutex);
  auto per_branch = marks_of(store.read_marks, branch);
  std::lock_guard inner(per_branch->mutex);
  for (const auto& item : keys) per_branch->marks.insert_or_assign(std::string(key_of(item)), seq);
}

}  // namespace

// Evicts nothing by itself: evict_over_budget reads the new budget on its next call.
void set_retention_budget(BranchStore& store, RetentionBudget budget) {
  std::unique_lock lock(store.retention_lock);
  store.retention = budget;
}

std::optional<RetentionBudget> retention_budget(const BranchStore& store) {
  std::shared_lock lock(store.retention_lock);
  return store.retention;
}

void mark_read(BranchStore& store, std::string_view branch, std::string_view key, uint64_t seq) {
  std::string_view one[] = {key};
  mark_all(store, branch, seq, std::span<const std::string_view>(one), [](std::string_view k) { return k; });
}

void mark_read_list(BranchStore& store, std::string_view branch, uint64_t seq,
                    const std::vector<std::pair<std::string, EntryRef>>& listed) {
  mark_all(store, branch, seq, listed, [](const auto& pair) -> std::string_view { return pair.first; });
}

void mark_read_keys(BranchStore& store, std::string_view branch, uint64_t seq,
                    const std::vector<std::string>& keys) {
  mark_all(store, branch, seq, keys, [](const std::string& k) -> std::string_view { return k; });
}

BranchReadMarks clone_read_marks(const BranchStore& store, std::string_view branch) {
  std::lock_guard outer(store.read_marks.mutex);
  auto it = store.read_marks.branches.find(branch);
  if (it == store.read_marks.branches.end()) return {};
  std::lock_guard inner(it->second->mutex);
  // The copy is made while both guards are held, so the caller can go through it without a lock.
  return it->second->marks;
}

void copy_read_marks(BranchStore& store, std::string_view from, std::string_view to) {
  // The mutex is released between this copy and the insert below, so a mark made on `from` in
  // between does not reach `to`.
  BranchReadMarks copy = clone_read_marks(store, from);
  // With nothing to copy, `to` keeps whatever marks it already had.
  if (copy.empty()) return;
  auto fresh = std::make_shared<ReadMarks::PerBranch>();
  fresh->marks = std::move(copy);
  std::lock_guard outer(store.read_marks.mutex);
  store.read_marks.branches.insert_or_assign(std::string(to), std::move(fresh));
}

void forget_read_marks(BranchStore& store, std::string_view branch) {
  // Locals are destroyed in reverse order, so this has to be declared before the guard.
  std::shared_ptr<ReadMarks::PerBranch> gone;  // freed after the lock
  std::lock_guard outer(store.read_marks.mutex);
  auto it = store.read_marks.branches.find(branch);
  if (it == store.read_marks.branches.end()) return;
  gone = std::move(it->second);
  store.read_marks.branches.erase(it);
}

void forget_evicted_marks(BranchStore& store, std::string_view branch, const std::set<std::string>& keys) {
  std::lock_guard outer(store.read_marks.mutex);
  auto it = store.read_marks.branches.find(branch);
  if (it == store.read_marks.branches.end()) return;
  std::lock_guard inner(it->second->mutex);
  // Erasing a key without a mark does nothing, so the caller can pass victims that were never
  // read.
  for (const std::string& key : keys) it->second->marks.erase(key);
}

}  // namespace zelvane
