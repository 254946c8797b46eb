// Commit: one immutable, content-addressed step of a branch's history with
// the complete state after it. Shared through CommitRef by the commit table,
// branch heads and callers; any thread may read it without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvane/commit_id.h"
#include "zelvane/commit_ops.h"
#include "zelvane/commit_parts.h"
#include "zelvane/snapshot.h"

namespace zelvane {

struct Commit {
  CommitId id;                         // commit_id(parents, message, ops)
  uint64_t seq = 0;                    // genesis 0; otherwise the first parent's seq + 1
  CommitParents parents;               // none for genesis, two for a merge
  CommitMessage message;               // "genesis", "put {}", a transaction's own...
  CommitOps ops;                       // in the order they were applied
  Snapshot snapshot;                   // the first parent's snapshot with ops applied
  // The longest parent path to genesis (genesis 0): 1 + the highest parent's.
  // Kept in memory only, rebuilt as commits are made or replayed; takes no part
  // in the id. Every ancestor of a commit has a lower generation.
  uint64_t generation = 0;
};
using CommitRef = std::shared_ptr<const Commit>;

}  // namespace zelvane
