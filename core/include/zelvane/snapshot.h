// Snapshot: the state of a branch at one commit, a persistent ordered map
// from key to shared Entry, and the walks over it. Snapshots never change
// once built, so any thread may read one without a lock.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvane/entry.h"
#include "zelvane/pmap.h"

namespace zelvane {

// An entry with an embedding as the snapshot's map of such entries holds it:
// the entry and a view of its row (which carries the row's norm), so that a
// scan reaches the floats without a stop at the entry or the row's header. Stands in for the entry
// wherever an EntryRef is asked for.
struct EmbeddedEntry {
  EntryRef entry;
  Embedding::Row row;  // *entry->embedding; alive as long as `entry`

  operator const EntryRef&() const noexcept { return entry; }  // NOLINT: converts implicitly
};

// Keys in byte order, unsigned, shorter first; size() is O(1); a copy shares
// every node. Beside the map of every entry, a snapshot keeps the entries that
// carry an embedding in a map of their own (the same keys and entries, shared
// between versions like the main map), so that vector search walks those alone
// however many plain entries surround them. Change a snapshot only through its
// own insert, erase and assign, which keep the two maps in step.
class Snapshot : public PMap<EntryRef> {
 public:
  // Every value selected, so the search can cut it into slices by position.
  using Embedded = PMap<EmbeddedEntry, pmap_detail::CountAll>;

  Snapshot() noexcept = default;

  // As PMap's: a new version with `key` mapped to `entry`, or without `key`.
  Snapshot insert(std::string_view key, EntryRef entry) const;
  Snapshot insert(const Record& record) const;
  Snapshot erase(std::string_view key) const;
  // As PMap::assign: `key`, which must be present, gets `entry` in this
  // version; false, changing nothing, when it is absent.
  bool assign(std::string_view key, EntryRef entry);
  // As assign, for a `key` the caller has just found holding `old` in this
  // version (no second search for it).
  void replace(std::string_view key, const EntryRef& old, EntryRef entry);
  void replace(const EntryRef& old, Record record);

  // As PMap::merge3 over the maps of every entry, with the map of embedded
  // entries kept in step; choose is called as there.
  using Choice = PMap<EntryRef>::Choice;
  using Choose = std::function<Choice(std::string_view key, const EntryRef* base, const EntryRef* ours,
                                      const EntryRef* theirs)>;
  static Snapshot merge3(const Snapshot& base, const Snapshot& ours, const Snapshot& theirs, const Choose& choose);

  // The entries with an embedding, in key order.
  const Embedded& embedded() const noexcept { return embedded_; }

 private:
  Snapshot(PMap<EntryRef> all, Embedded embedded) noexcept
      : PMap<EntryRef>(std::move(all)), embedded_(std::move(embedded)) {}

  Embedded embedded_;
};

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
