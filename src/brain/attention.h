// The Brain's attention route: what in one namespace's memory on one branch
// needs a person's decision (flags, stale facts, maintenance tasks, claims
// whose holder has gone, forks the autopilot kept or that lost their git
// branch). Built on each request from the flags kept since no branch moved
// and the live tables as they stand; changes nothing. Any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "brain/context.h"
#include "brain/kept_answers.h"

namespace zelvane::brain {

// What a project's flags are made of: they read every branch's decisions,
// so they hold while no branch's head moves.
struct FlagInputs {
  std::string branch;
  std::string ns;
  std::vector<std::pair<std::string, CommitId>> heads;  // every branch, in name order
  bool operator==(const FlagInputs&) const = default;
};

// The flag scans last made (the value: the flags as a list).
struct FlagCache : KeptAnswers<FlagInputs> {};

// The items in their fixed order of kinds, each {"kind", "title", "detail",
// "keys"}.
BrainResult<std::vector<ordered_json>> attention_items(const BrainContext& context, std::string_view branch,
                                                       std::string_view ns);

// {"namespace", "branch", "attention"}; reads `branch` and `ns`.
BrainResult<ordered_json> brain_attention(const BrainContext& context, const BrainQuery& query);

}  // namespace zelvane::brain
