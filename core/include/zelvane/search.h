// Vector search: the entries of a branch whose embeddings are nearest to a
// query by cosine similarity, best first. An exhaustive scan of the head's
// immutable snapshot, without any lock held while scoring. Any thread may call.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelvane/store.h"

namespace zelvane {

struct Hit {
  std::string key;
  EntryRef entry;  // the entry in the searched snapshot
  float score = 0;  // cosine similarity; 0 in the degenerate cases
};

// At most `k` hits among the entries with an embedding (under `prefix` when
// given), ordered by score descending in the IEEE 754 total order, then by
// key. Fails with "query vector has {} dimensions, this database uses {}" for
// a non-empty query of the wrong length, or "no such branch: {}". While a
// memory budget is set, the returned keys count as read.
StoreResult<std::vector<Hit>> store_search(BranchStore& store, std::string_view branch,
                                           std::span<const float> query, size_t k,
                                           std::optional<std::string_view> prefix);

// True when hit `a` ranks before hit `b`: a strict total order on hits with
// distinct keys.
bool hit_before(const Hit& a, const Hit& b);

}  // namespace zelvane
