// The Brain's attention route: what in one namespace's memory on one branch
// needs a person's decision (flags, stale facts, maintenance tasks, claims
// whose holder has gone, forks the autopilot kept or that lost their git
// branch). Built afresh on each request; changes nothing. Any thread.
#pragma once

#include <vector>

#include "brain/context.h"

namespace zelvane::brain {

// The items in their fixed order of kinds, each {"kind", "title", "detail",
// "keys"}.
BrainResult<std::vector<ordered_json>> attention_items(const BrainContext& context, std::string_view branch,
                                                       std::string_view ns);

// {"namespace", "branch", "attention"}; reads `branch` and `ns`.
BrainResult<ordered_json> brain_attention(const BrainContext& context, const BrainQuery& query);

}  // namespace zelvane::brain
