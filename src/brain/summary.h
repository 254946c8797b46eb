// The Brain's summary: the one object behind the page's panels (headline
// figures, handoffs and who picked them up, the task board, facts, lessons,
// briefings, the autopilot panel, the footer) for one namespace at the head
// of one branch. Built afresh on each request; changes nothing. Any thread.
#pragma once

#include "brain/context.h"

namespace zelvane::brain {

inline constexpr size_t kSummaryCutChars = 300;

// Reads `branch` and `ns`.
BrainResult<ordered_json> brain_summary(const BrainContext& context, const BrainQuery& query);

// The sequence number of the oldest commit on the branch's first-parent line
// from its head; 0 when the log cannot be read.
uint64_t history_from_seq(const BrainContext& context, std::string_view branch);

}  // namespace zelvane::brain
