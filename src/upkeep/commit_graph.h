// The commit graph of a store as plain tables: each commit's parents, and the
// commits reachable from one. Pure; any thread.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "zelvane/store.h"

namespace zelvane::upkeep {

using CommitTable = std::map<CommitId, std::vector<CommitId>>;  // id -> parents
CommitTable parent_table(const std::vector<CommitRef>& commits);
// Every commit reachable from `start` through parents, `start` included.
std::set<CommitId> commit_ancestors(const CommitTable& commits, const CommitId& start);

}  // namespace zelvane::upkeep
