// Lookups and ordered walks over a snapshot.

#include "zelvane/snapshot.h"

namespace zelvane {
namespace {

// A Snapshot pairs its main map of entries with embedded_, a second map of just the entries that
// have an embedding, and the edits here change both so that the two agree. Insert, erase and
// merge3 build a new Snapshot from the old one, while assign and replace change the one they are
// called on. Each edit compares the key's old entry with its new one to decide whether embedded_
// must gain, swap or lose the key. The lookups and walks below read the main map and copy keys and
// entry references out.
bool has_prefix(std::string_view key, std::string_view prefix) {
  return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

// Calls f(key, entry) for each key that begins with `prefix`, in key order,
// from the first key not below the prefix, until f returns false.
template <typename F>
void walk_prefix(const Snapshot& snapshot, std::string_view prefix, F&& f) {
  // Keys that share a prefix sit together in key order, so the first one without it ends the walk.
  // With prefix "ab" over "aa", "ab", "abc", "ac", the walk starts at "ab", passes on "abc" and
  // stops at "ac".
  snapshot.walk_from(prefix, [&](std::string_view key, const EntryRef& entry) {
    if (!has_prefix(key, prefix)) return false;
    return f(key, entry);
  });
}

// A null entry counts as having no embedding; merge3 relies on this for keys that end with no
// entry.
bool has_embedding(const EntryRef& entry) { return entry && entry->embedding; }

// Dereferences both the entry and its embedding, so has_embedding must have held first.
EmbeddedEntry embedded_entry(const EntryRef& entry) { return EmbeddedEntry{entry, *entry->embedding}; }

}  // namespace

Snapshot Snapshot::insert(std::string_view key, EntryRef entry) const { return insert(Record(key, entry)); }

Snapshot Snapshot::insert(const Record& record) const {
  const std::string_view key = record.key();
  const EntryRef& entry = record.value();
  const EntryRef* old = find(key);
  Embedded embedded = embedded_;
  if (has_embedding(entry)) {
    embedded = embedded.insert(key, embedded_entry(entry));
  } else if (old && has_embedding(*old)) {
    // The new entry has no embedding, so the key must leave embedded_; when the old one had none
    // either, that map stays as it was.
    embedded = embedded.erase(key);
  }
  return Snapshot(PMap<EntryRef>::insert(record), std::move(embedded));
}

Snapshot Snapshot::erase(std::string_view key) const {
  const EntryRef* old = find(key);
  // Erasing a missing key gives an equal snapshot, with neither map touched.
  if (!old) return *this;
  return Snapshot(PMap<EntryRef>::erase(key), has_embedding(*old) ? embedded_.erase(key) : embedded_);
}

// Overwrites a key that is already present and returns false, changing nothing, when it is not.
bool Snapshot::assign(std::string_view key, EntryRef entry) {
  const EntryRef* old = find(key);
  if (!old) return false;
  replace(key, *old, std::move(entry));
  return true;
}

void Snapshot::replace(std::string_view key, const EntryRef& old, EntryRef entry) {
  replace(old, Record(key, entry));
}

// The key must be present already, with `old` as its current entry: `old` alone decides whether
// embedded_ is taken to hold the key.
void Snapshot::replace(const EntryRef& old, Record record) {
  const std::string_view key = record.key();
  const EntryRef& entry = record.value();
  // `old` lives in the node the main map's replace swaps out: read it first.
  if (has_embedding(entry)) {
    if (!has_embedding(old)) {
      embedded_ = embedded_.insert(key, embedded_entry(entry));
    } else {
      embedded_.replace(key, embedded_entry(entry));
    }
  } else if (has_embedding(old)) {
    embedded_ = embedded_.erase(key);
  }
  // `key` and `entry` are read from `record`, so it is moved from only in this last step.
  PMap<EntryRef>::replace(std::move(record));
}

Snapshot Snapshot::merge3(const Snapshot& base, const Snapshot& ours, const Snapshot& theirs,
                          const Choose& choose) {
  // The keys whose embedded entry changes, with the entry they end with (null
  // for none), in key order: the map of embedded entries has a shape of its
  // own, so they are applied to it one at a time after the walk.
  std::vector<std::pair<std::string, EntryRef>> embedded_changes;
  PMap<EntryRef> all = PMap<EntryRef>::merge3(
      base, ours, theirs,
      [&](std::string_view key, const EntryRef* b, const EntryRef* o, const EntryRef* t) {
        Choice choice = choose(key, b, o, t);
        // The embedded map starts from ours, so a key that keeps our entry needs no change there.
        if (choice.kind == Choice::Kind::Ours) return choice;
        EntryRef now = choice.kind == Choice::Kind::Put ? choice.value : nullptr;
        // Recorded if the key has an embedding after the merge or had one in ours; swapping one
        // plain entry for another leaves the embedded map alone.
        if (has_embedding(now) || (o && has_embedding(*o))) embedded_changes.emplace_back(key, now);
        return choice;
      });
  Embedded embedded = ours.embedded_;
  for (auto& [key, entry] : embedded_changes) {
    if (!has_embedding(entry)) {
      // A change without an embedding was recorded only because ours had one, so the key is there
      // to erase.
      embedded = embedded.erase(key);
    } else if (!embedded.assign(key, embedded_entry(entry))) {
      embedded = embedded.insert(key, embedded_entry(entry));
    }
  }
  return Snapshot(std::move(all), std::move(embedded));
}

EntryRef snapshot_get(const Snapshot& snapshot, std::string_view key) {
  const EntryRef* found = snapshot.find(key);
  return found ? *found : nullptr;
}

std::vector<std::string> snapshot_prefix_keys(const Snapshot& snapshot, std::string_view prefix,
                                              std::optional<size_t> limit) {
  std::vector<std::string> keys;
  // The walk below tests the limit after adding a key, so a limit of 0 would still return one.
  if (limit && *limit == 0) return keys;
  walk_prefix(snapshot, prefix, [&](std::string_view key, const EntryRef&) {
    keys.emplace_back(key);
    return !limit || keys.size() < *limit;
  });
  return keys;
}

std::vector<std::string> collect_keys(const Snapshot& snapshot) {
  std::vector<std::string> keys;
  keys.reserve(snapshot.size());
  snapshot.for_each([&](std::string_view key, const EntryRef&) {
    keys.emplace_back(key);
    return true;
  });
  return keys;
}

std::vector<std::pair<std::string, EntryRef>> collect_prefix_entries(const Snapshot& snapshot,
                                                                     std::string_view prefix) {
  std::vector<std::pair<std::string, EntryRef>> out;
  walk_prefix(snapshot, prefix, [&](std::string_view key, const EntryRef& entry) {
    out.emplace_back(std::string(key), entry);
    return true;
  });
  return out;
}

std::vector<std::pair<std::string, EntryRef>> take_prefix_entries(const Snapshot& snapshot,
                                                                  std::string_view prefix, size_t limit) {
  std::vector<std::pair<std::string, EntryRef>> out;
  // As in snapshot_prefix_keys, 0 must be caught before the walk, which adds an entry before it
  // compares.
  if (limit == 0) return out;
  walk_prefix(snapshot, prefix, [&](std::string_view key, const EntryRef& entry) {
    out.emplace_back(std::string(key), entry);
    return out.size() < limit;
  });
  return out;
}

}  // namespace zelvane
