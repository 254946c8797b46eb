// The JSON model of the whole commit graph for `zelvane log --graph`: every
// commit in an order where each comes after all of its children, the live
// branches, and the recent discards with the lesson each left. Reads the
// store only; any thread.
#pragma once

#include <cstddef>
#include <optional>

#include "json/value.h"
#include "zelvane/store.h"

namespace zelvane::exec {

// How many commits a graph shows when no limit is given.
inline constexpr size_t kDefaultGraphLimit = 40;

// {"commits": [...], "omitted": n, "branches": [...], "discarded": [...]}.
ordered_json graph_value(BranchStore& store, std::optional<size_t> limit);

}  // namespace zelvane::exec
