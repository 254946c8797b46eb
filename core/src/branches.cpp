// Branch lifecycle: names, fork, discard with pruning of unreachable commits,
// the branch list and the recent discards.


#include "branch_store.h"
#include "branches_internal.h"
#include "read_marks_internal.h"
#include "zelvane/utf8.h"

namespace zelvane {
namespace {

constexpr size_t kMaxBranchNameBytes = 255;

bool is_control(int32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The Unicode White_Space property.
bool is_white_space(int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Creates `name` at `start`; with `journaled`, hands the creation to the sink
// first. The start commit is checked while pruning is held off, so a branch
// never points at a commit that a concurrent discard removes.
Status<StoreError> add_branch(BranchStore& store, std::string_view name, const CommitId& start,
                              bool journaled) {
  ZELVANE_TRY(check_branch_name(name));
  std::unique_lock branches(store.branches_lock);
  if (store.branches.contains(name)) return Err(StoreError(StoreError::BranchExists{std::string(name)}));
  std::shared_lock moves(store.head_moves);
  {
    std::shared_lock commits(store.commits_lock);
    if (!store.commits.contains(start)) return Err(StoreError(StoreError::NoSuchCommit{start}));
  }
  if (journaled) {
    ZELVANE_TRY(emit_record(store, JournalRecord{JournalRecord::BranchCreated{std::string(name), start}}));
  }
  {
    std::unique_lock commits(store.commits_lock);
    hold_commit(store, start);
  }
  store.branches.emplace(std::string(name), std::make_shared<Branch>(start));
  return {};
}

}  // namespace

Status<StoreError> check_branch_name(std::string_view name) {
  auto refuse = [&] { return Err(StoreError(StoreError::InvalidBranchName{std::string(name)})); };
  if (name.empty() || name.size() > kMaxBranchNameBytes) return refuse();
  for (size_t i = 0; i < name.size();) {
    int32_t c = decode_utf8(name, i);
    if (c < 0 || is_control(c) || is_white_space(c)) return refuse();
  }
  return {};
}

Status<StoreError> create_branch(BranchStore& store, std::string_view name, const CommitId& start) {
  return add_branch(store, name, start, false);
}

Status<StoreError> fork_branch(BranchStore& store, std::string_view name, const CommitId& start) {
  return add_branch(store, name, start, true);
}

StoreResult<CommitId> store_fork(BranchStore& store, std::string_view source, std::string_view name) {
  auto head = branch_head_id(store, source);
  ZELVANE_TRY(head);
  ZELVANE_TRY(fork_branch(store, name, *head));
  copy_read_marks(store, source, name);
  return *head;
}

StoreResult<CommitId> store_fork_at(BranchStore& store, std::string_view source, uint64_t at_seq,
                                    std::string_view name) {
  auto start = store_at(store, source, at_seq);
  ZELVANE_TRY(start);
  ZELVANE_TRY(fork_branch(store, name, (*start)->id));
  return (*start)->id;
}

Status<StoreError> store_discard(BranchStore& store, std::string_view name) {
  if (name == store.default_branch) return Err(StoreError(StoreError::DefaultBranch{std::string(name)}));
  std::vector<CommitRef> dropped;  // freed after the locks are released
  // Held through the pruning, so that no fork can start at a commit that the
  // discard has made unreachable but not yet removed (replay, which prunes at
  // once, would refuse that fork's record).
  std::unique_lock branches(store.branches_lock);
  auto it = store.branches.find(name);
  if (it == store.branches.end()) return Err(StoreError(StoreError::NoSuchBranch{std::string(name)}));
  BranchRef removed = it->second;
  CommitId head;
  {
    // Under the head mutex, so that no commit of this branch is journaled
    // after its discard record.
    std::lock_guard lock(removed->head_mutex);
    ZELVANE_TRY(emit_record(store, JournalRecord{JournalRecord::BranchDiscarded{std::string(name)}}));
    std::lock_guard seen(removed->head_read_mutex);
    removed->discarded = true;
    head = removed->head;
  }
  store.branches.erase(it);

  uint64_t head_seq = 0, base_seq = 0;
  {
    std::shared_lock commits(store.commits_lock);
    if (const CommitTable::Slot* h = store.commits.find(head)) head_seq = h->commit->seq;
    if (const CommitTable::Slot* b = store.commits.find(removed->base)) base_seq = b->commit->seq;
  }
  {
    std::lock_guard lock(store.discards_lock);
    if (store.discards.size() >= BranchStore::kRecentDiscards) store.discards.pop_front();
    store.discards.push_back(
        DiscardedBranch{std::string(name), removed->base, head_seq > base_seq ? head_seq - base_seq : 0});
  }
  forget_read_marks(store, name);
  // The discarded head's reference goes, and with it every commit that only
  // it reached; pruning is held off head moves so that none of them comes
  // back as a parent in between.
  std::unique_lock moves(store.head_moves);
  std::unique_lock commits(store.commits_lock);
  release_commit(store, head, dropped);
  return {};
}

std::vector<BranchInfo> store_branches(const BranchStore& store) {
  std::vector<std::pair<std::string, BranchRef>> pairs;
  {
    std::shared_lock lock(store.branches_lock);
    pairs.assign(store.branches.begin(), store.branches.end());
  }
  std::vector<BranchInfo> out;
  out.reserve(pairs.size());
  for (auto& [name, branch] : pairs) {
    CommitId head;
    {
      std::lock_guard lock(branch->head_read_mutex);
      head = branch->head;
    }
    auto commit = commit_by_id(store, head);
    if (!commit.ok()) continue;  // unreachable while the invariants hold
    const bool is_default = name == store.default_branch;
    out.push_back(
        BranchInfo{std::move(name), head, (*commit)->seq, (*commit)->snapshot.size(), branch->base, is_default});
  }
  return out;
}

std::vector<DiscardedBranch> recent_discards(const BranchStore& store) {
  std::lock_guard lock(store.discards_lock);
  return {store.discards.begin(), store.discards.end()};
}

}  // namespace zelvane
