/*
 * Turns a list of commits into a map from id to parents, and walks that map with an explicit stack
 * to collect ancestors.
 */
#include "upkeep/commit_graph.h"

namespace zelvane::upkeep {

CommitTable parent_table(const std::vector<CommitRef>& commits) {
  CommitTable table;
  for (const auto& c : commits) table.emplace(c->id, c->parents);
  return table;
}

std::set<CommitId> commit_ancestors(const CommitTable& commits, const CommitId& start) {
  std::set<CommitId> seen;
  std::vector<CommitId> stack{start};
  while (!stack.empty()) {
    CommitId id = stack.back();
    stack.pop_back();
    // After a merge a commit can be reached by several paths; its parents are followed once.
    if (!seen.insert(id).second) continue;
    auto it = commits.find(id);
    // An id the table lacks stays in the result, but the walk ends there.
    if (it != commits.end()) stack.insert(stack.end(), it->second.begin(), it->second.end());
  }
  return seen;
}

}  // namespace zelvane::upkeep
