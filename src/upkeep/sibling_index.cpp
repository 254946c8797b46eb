#include "upkeep/sibling_index.h"

#include <algorithm>
#include <functional>

#include "upkeep/flags.h"

namespace zelvane::upkeep {
namespace {

uint64_t group_of(std::string_view parent, std::string_view value) {
  const uint64_t p = std::hash<std::string_view>{}(parent);
  const uint64_t v = std::hash<std::string_view>{}(value);
  return p * 0x9E3779B97F4A7C15ull ^ v;
}

}  // namespace

void SiblingIndex::add(std::string_view key, const Entry& entry) {
  groups_[group_of(key_parent(key), *entry.value)].emplace_back(key);
}

void SiblingIndex::remove(std::string_view key, const Entry& entry) {
  const auto it = groups_.find(group_of(key_parent(key), *entry.value));
  if (it == groups_.end()) return;
  auto& keys = it->second;
  keys.erase(std::find(keys.begin(), keys.end(), key));
  if (keys.empty()) groups_.erase(it);
}

void SiblingIndex::update(const Snapshot& snapshot) {
  if (snapshot_.same_root(snapshot)) return;
  snapshot_.diff(snapshot, [&](std::string_view key, const EntryRef* before, const EntryRef* after) {
    if (before) remove(key, **before);
    if (after) add(key, **after);
  });
  snapshot_ = snapshot;
}

std::vector<std::string> SiblingIndex::similar(std::string_view key, std::string_view value) const {
  std::vector<std::string> out;
  const std::string_view parent = key_parent(key);
  const auto it = groups_.find(group_of(parent, value));
  if (it == groups_.end()) return out;
  const std::string listed = std::string(parent) + ":";
  for (const std::string& k : it->second) {
    if (!k.starts_with(listed) || key_parent(k) != parent) continue;
    const EntryRef* entry = snapshot_.find(k);
    if (entry && *(*entry)->value == value && near_identical_keys(key, k)) out.push_back(k);
  }
  if (out.empty()) return out;
  std::sort(out.begin(), out.end());
  // The listing reads the first kMaxDuplicateGroup + 1 keys under the parent.
  size_t seen = 0;
  std::string last;
  snapshot_.walk_prefix(listed, [&](std::string_view k, const EntryRef&) {
    last = k;
    return ++seen <= kMaxDuplicateGroup;
  });
  if (seen > kMaxDuplicateGroup) out.erase(std::upper_bound(out.begin(), out.end(), last), out.end());
  return out;
}

std::vector<std::string> similar_siblings(BranchStore& store, std::string_view branch, std::string_view key,
                                          std::string_view value, SiblingIndexes& indexes) {
  if (retention_budget(store)) return list_prefix_siblings(store, branch, key, value);
  auto head = branch_head_commit(store, branch);
  if (!head.ok()) return {};
  return indexes.with(branch, [&](SiblingIndex& index) {
    index.update((*head)->snapshot);
    return index.similar(key, value);
  });
}

}  // namespace zelvane::upkeep
