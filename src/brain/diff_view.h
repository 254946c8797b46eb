// The Brain's diff route: the keys that differ between the heads of two
// branches, with a preview of each side, at most 500 rows. Any thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "brain/context.h"

namespace zelvane::brain {

inline constexpr size_t kDiffRowLimit = 500;

// Appends one {"key", "kind", "a", "b"} row for each of the first `limit`
// changes: "a" and "b" the value previews (300 characters) of the key's entry
// on each side, or null where that side has none.
void brain_diff_rows(const std::vector<DiffChange>& changes, size_t limit, const Snapshot& a, const Snapshot& b,
                     ordered_json& rows);

// {"a", "b", "namespace", "count", "changes", "omitted"}; reads `a`, `b`
// (both needed, each a branch) and `ns` (a filter, echoed unchecked).
BrainResult<ordered_json> brain_diff(const BrainContext& context, const BrainQuery& query);

}  // namespace zelvane::brain
