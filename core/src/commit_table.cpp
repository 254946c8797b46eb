// The commit table's reference counts: adding a commit, holding and releasing
// a head, and pruning what a release leaves unreachable.

#include "branch_store.h"

namespace zelvane {

void add_commit(BranchStore& store, CommitRef commit) {
  const CommitId id = commit->id;
  auto [it, added] = store.commits.try_emplace(id, std::move(commit));
  if (!added) return;
  store.refs.try_emplace(id, 0);
  for (const CommitId& parent : it->second->parents) {
    if (auto p = store.refs.find(parent); p != store.refs.end()) ++p->second;
  }
}

void hold_commit(BranchStore& store, const CommitId& id) { ++store.refs[id]; }

void release_commit(BranchStore& store, const CommitId& id, std::vector<CommitRef>& dropped) {
  std::vector<CommitId> gone;
  auto release = [&](const CommitId& c) {
    auto it = store.refs.find(c);
    if (it == store.refs.end() || it->second == 0) return;
    if (--it->second == 0) gone.push_back(c);
  };
  release(id);
  while (!gone.empty()) {
    const CommitId c = gone.back();
    gone.pop_back();
    store.refs.erase(c);
    auto it = store.commits.find(c);
    if (it == store.commits.end()) continue;
    for (const CommitId& parent : it->second->parents) release(parent);
    dropped.push_back(std::move(it->second));
    store.commits.erase(it);
  }
}

}  // namespace zelvane
