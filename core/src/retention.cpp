// The retention step that follows every successful put.

#include "branch_store.h"

namespace zelvane {

StoreResult<std::optional<CommitId>> evict_over_budget(BranchStore& store, std::string_view branch) {
  (void)branch;
  if (!retention_budget(store)) return std::optional<CommitId>();
  // Scoring and choosing victims under a budget is not built yet: nothing is
  // evicted.
  return std::optional<CommitId>();
}

}  // namespace zelvane
