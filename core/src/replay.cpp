// Journal replay: each record kind redone on a store without a sink.
#include "zelvane/replay.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "branch_store.h"
#include "branches_internal.h"

namespace zelvane {
namespace {

// A replayed store must refuse embeddings of another length just as the
// live store did, so the first embedding replayed fixes the dimension.
void fix_dimension(BranchStore& store, const std::vector<Operation>& ops) {
  for (const Operation& op : ops) {
    const auto* put = std::get_if<Operation::Put>(&op.body);
    if (!put || !put->embedding || put->embedding->empty()) continue;
    std::unique_lock lock(store.dimension_lock);
    if (!store.dimension) store.dimension = put->embedding->size();
    return;
  }
}

Status<StoreError> replay_commit(BranchStore& store, const JournalRecord::Commit& record) {
  if (record.parents.empty()) return Err(StoreError(StoreError::Journal{"a commit record has no parent"}));
  // A commit of a branch that does not exist yet creates it; its name is
  // checked first so that a refused record leaves no stray commit behind.
  const bool exists = has_branch(store, record.branch);
  if (!exists) ZELVANE_TRY(check_branch_name(record.branch));
  auto parent = commit_by_id(store, record.parents.front());
  ZELVANE_TRY(parent);
  auto commit = slab::make_pooled<Commit>();
  commit->snapshot = apply_ops((*parent)->snapshot, record.ops, record.seq, &commit->ops);
  commit->id = commit_id(record.parents, record.message, record.ops);
  commit->message = record.message;
  commit->parents = record.parents;
  commit->seq = record.seq;
  {
    std::shared_lock lock(store.commits_lock);
    for (const CommitId& id : record.parents) {
      if (const CommitTable::Slot* slot = store.commits.find(id))
        commit->generation = std::max(commit->generation, slot->commit->generation + 1);
    }
  }
  const CommitId id = commit->id;
  fix_dimension(store, record.ops);
  if (exists) return move_head(store, record.branch, HeadMove{std::nullopt, id, {}, {}, {&commit, 1}});
  {
    std::unique_lock lock(store.commits_lock);
    add_commit(store, std::move(commit));
  }
  return create_branch(store, record.branch, id);
}

}  // namespace

Status<StoreError> replay_record(BranchStore& store, const JournalRecord& record) {
  if (const auto* c = std::get_if<JournalRecord::Commit>(&record.body)) return replay_commit(store, *c);
  if (const auto* r = std::get_if<JournalRecord::BranchCreated>(&record.body)) {
    if (has_branch(store, r->branch)) return {};
    auto start = commit_by_id(store, r->start);
    ZELVANE_TRY(start);
    return create_branch(store, r->branch, r->start);
  }
  if (const auto* r = std::get_if<JournalRecord::BranchDiscarded>(&record.body)) {
    if (!has_branch(store, r->branch)) return {};
    return store_discard(store, r->branch);
  }
  const auto& moved = std::get<JournalRecord::HeadMoved>(record.body);
  auto target = commit_by_id(store, moved.head);
  ZELVANE_TRY(target);
  return move_head(store, moved.branch, HeadMove{std::nullopt, moved.head, {}, {}, {}});
}

}  // namespace zelvane
