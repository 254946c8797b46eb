// Branch creation at a given commit, below store_fork: create_branch is
// replay's (no journal record), fork_branch the journaled one. Any thread.
#pragma once

#include <string_view>

#include "zelvane/store.h"

namespace zelvane {

// Creates a branch at an existing commit without a journal record (replay).
Status<StoreError> create_branch(BranchStore& store, std::string_view name, const CommitId& start);
// Creates a branch at an existing commit, journaled.
Status<StoreError> fork_branch(BranchStore& store, std::string_view name, const CommitId& start);

}  // namespace zelvane
