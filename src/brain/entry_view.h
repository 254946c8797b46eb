// The Brain's entry route: one key with its value, metadata, freshness and
// the story of the commits that wrote, deleted or evicted it. Any thread.
#pragma once

#include "brain/context.h"

namespace zelvane::brain {

inline constexpr size_t kEntryValueChars = 20000;
inline constexpr size_t kEntryHistoryRows = 50;
inline constexpr size_t kEntryHistoryCommits = 10000;

// Reads `branch`, `key` (needed) and `at`; the value at `at` (else the head),
// the history always from the head, newest first.
BrainResult<ordered_json> brain_entry(const BrainContext& context, const BrainQuery& query);

}  // namespace zelvane::brain
