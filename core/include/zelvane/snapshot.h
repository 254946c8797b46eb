// Snapshot: the state of a branch at one commit, a persistent ordered map
// from key to shared Entry, and the walks over it. Snapshots never change
// once built, so any thread may read one without a lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvane/entry.h"
#include "zelvane/pmap.h"

namespace zelvane {

// The snapshot's counting rule: the entries that carry an embedding, the
// ones vector search scores.
struct CountEmbedded {
  static bool counts(const EntryRef& entry) noexcept { return entry && entry->embedding; }
};

// Keys in byte order, unsigned, shorter first; size() is O(1); a copy shares
// every node. counted() is the number of entries with an embedding, and
// walk_counted visits those alone.
using Snapshot = PMap<EntryRef, CountEmbedded>;

// The entry stored under `key`, or null.
EntryRef snapshot_get(const Snapshot& snapshot, std::string_view key);

// Keys that begin with `prefix` (bytewise), in key order, at most `limit`
// of them when a limit is given. The empty prefix matches every key.
std::vector<std::string> snapshot_prefix_keys(const Snapshot& snapshot, std::string_view prefix,
                                              std::optional<size_t> limit);

// Every key, in key order.
std::vector<std::string> collect_keys(const Snapshot& snapshot);

// Every (key, entry) whose key begins with `prefix`, in key order; at most
// `limit` of them in take_prefix_entries.
std::vector<std::pair<std::string, EntryRef>> collect_prefix_entries(const Snapshot& snapshot,
                                                                     std::string_view prefix);
std::vector<std::pair<std::string, EntryRef>> take_prefix_entries(const Snapshot& snapshot,
                                                                  std::string_view prefix, size_t limit);

}  // namespace zelvane
