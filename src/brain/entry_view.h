// The Brain's entry route: one key with its value, metadata, freshness and
// the story of the commits that wrote, deleted or evicted it. Any thread.
#pragma once

#include "brain/context.h"

namespace zelvane::brain {

inline constexpr size_t kEntryValueChars = 20000;
inline constexpr size_t kEntryHistoryRows = 50;
inline constexpr size_t kEntryHistoryCommits = 10000;

// The fields of an entry that the entry view shows (the export writes the
// same in its rows, without the TTL, straight as text), in this order: "key", "branch", "at" (null without), "value" (as given, cut by
// the caller), "bytes", "by", "importance" (null when not finite),
// "created_seq", "last_seq", "ttl_commits" (only `with_ttl`; null without),
// "meta", and "sources": null when the entry names none, else one
// {"path", "state"} per path in stored order, each with `state`.
ordered_json entry_fields(const std::string& key, const Entry& entry, std::string_view branch,
                          std::optional<uint64_t> at, std::string value, std::string_view state, bool with_ttl);

// Reads `branch`, `key` (needed) and `at`; the value at `at` (else the head),
// the history always from the head, newest first.
BrainResult<ordered_json> brain_entry(const BrainContext& context, const BrainQuery& query);

}  // namespace zelvane::brain
