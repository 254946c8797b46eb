// How vector search splits its scan over threads: the entries with an
// embedding, in key order, cut into consecutive blocks that threads claim one
// at a time and score apart. For the search itself and its tests; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zelvane/search.h"

namespace zelvane {

// At most `threads` threads scan at once (the calling thread one of them),
// claiming blocks of `min_slice` entries (the last few a little longer; one
// block when there are fewer entries).
struct SearchSplit {
  unsigned threads = 1;
  size_t min_slice = 1;
};

// The split store_search uses: one thread per hardware thread, and blocks
// short enough that threads finish together, long enough that claiming one
// costs little beside scoring it.
SearchSplit default_search_split();

// store_search with the scan split as given. Every split gives the same hits
// with the same score bits: each entry's score is its own in-order sum, and
// the best k are chosen under a total order.
StoreResult<std::vector<Hit>> store_search_split(BranchStore& store, std::string_view branch,
                                                 std::span<const float> query, size_t k,
                                                 std::optional<std::string_view> prefix, SearchSplit split);

}  // namespace zelvane
