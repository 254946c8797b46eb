// Retention under a memory budget: entry sizes, retention scores (importance
// halved every half-life of commits since the last write or read), and the
// choice of victims. Pure functions over immutable snapshots; any thread.
// The eviction step itself, evict_over_budget, follows each put inside the
// store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvane/store.h"

namespace zelvane {

// One branch's read marks: per key, the head's seq when it was last read.
using BranchReadMarks = std::map<std::string, uint64_t, std::less<>>;

struct EvictionCandidate {
  std::string key;
  EntryRef entry;
  double score = 0;
  uint64_t size = 0;
};

// 128 + key bytes + value bytes + 4 per embedding element + (48 + key bytes +
// value bytes) per meta pair.
uint64_t entry_size(std::string_view key, const Entry& entry);

// The entry's importance times 2^(-age / half_life), age counted in commits
// from the later of its last write and `last_read` up to `now` (0 when that is
// ahead of `now`); just the importance when half_life is 0 or less.
double retention_score(const Entry& entry, std::optional<uint64_t> last_read, uint64_t now,
                       double half_life);

// Size of every entry of `snapshot` together.
uint64_t snapshot_size(const Snapshot& snapshot);

// The fewest lowest-scoring entries (score ascending in the IEEE 754 total
// order, then key) whose removal brings `snapshot` within the budget; none
// when it is within already.
std::vector<EvictionCandidate> select_victims(const Snapshot& snapshot, uint64_t now,
                                              const BranchReadMarks& marks, const RetentionBudget& budget);

// The message of an eviction commit: "evict {} entr(ies) over budget".
std::string eviction_message(size_t victims);

}  // namespace zelvane
