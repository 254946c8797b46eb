// The Brain's word search route: the entries of one namespace on one branch
// ranked against the words of `q`, best 50. Any thread.
#pragma once

#include "brain/context.h"

namespace zelvane::brain {

inline constexpr size_t kSearchLimit = 50;

// {"namespace", "branch", "query", "hits": [{"key", "score", "snippet"}],
// "limit"}; reads `branch`, `ns` and `q`.
BrainResult<ordered_json> brain_search(const BrainContext& context, const BrainQuery& query);

}  // namespace zelvane::brain
