// SiblingIndex: the keys of one snapshot grouped by parent and value, so that
// the similar-sibling check of a put reads only the keys beside it that hold
// the same value instead of listing every sibling; in a group of many keys
// (a value such as `done` under one parent), only those whose names can be
// near-identical to the key's. similar_siblings keeps one per branch between
// puts and brings it to the branch's head.
//
// Threads: a SiblingIndex is used by one thread at a time; similar_siblings
// from any thread (puts of one branch take turns on its index).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/kept_per_branch.h"
#include "zelvane/store.h"

namespace zelvane::upkeep {

class SiblingIndex {
 public:
  SiblingIndex();
  ~SiblingIndex();
  SiblingIndex(const SiblingIndex&) = delete;
  SiblingIndex& operator=(const SiblingIndex&) = delete;

  // Brings the index to `snapshot`, reading only the keys whose entries
  // differ from the version it holds.
  void update(const Snapshot& snapshot);

  // What list_prefix_siblings gives for `key` and `value` over the indexed
  // snapshot.
  std::vector<std::string> similar(std::string_view key, std::string_view value) const;

 private:
  // The keys of one group, read one by one while few; past kFewKeys, by
  // `near`: each key under the hash of its normalised last segment and, when
  // that segment is long enough for the edit-distance test, of every form of
  // it with one or two characters left out. Two segments within two edits
  // share such a form, so a key's near-identical ones are among those filed
  // under its own forms' hashes.
  static constexpr size_t kFewKeys = 16;
  struct Named;
  struct Group {
    std::vector<std::string> keys;  // while few
    std::unique_ptr<Named> named;   // once many (keys is empty then)
  };

  void add(std::string_view key, const Entry& entry);
  void remove(std::string_view key, const Entry& entry);

  Snapshot snapshot_;  // the version indexed
  // A hash of (parent, value) -> the keys with that parent and value, and any
  // that share the hash.
  std::unordered_map<uint64_t, Group> groups_;
};

using SiblingIndexes = KeptPerBranch<SiblingIndex>;

// list_prefix_siblings, from the index of `branch` brought to its head. Under
// a memory budget, where a listing marks what it lists as read, it lists as
// list_prefix_siblings does.
std::vector<std::string> similar_siblings(BranchStore& store, std::string_view branch, std::string_view key,
                                          std::string_view value, SiblingIndexes& indexes);

}  // namespace zelvane::upkeep
