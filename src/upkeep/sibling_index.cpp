#include "upkeep/sibling_index.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "upkeep/flags.h"

namespace zelvane::upkeep {
namespace {

uint64_t group_of(std::string_view parent, std::string_view value) {
  const uint64_t p = std::hash<std::string_view>{}(parent);
  const uint64_t v = std::hash<std::string_view>{}(value);
  return p * 0x9E3779B97F4A7C15ull ^ v;
}

// The hashes a key is filed under in a group of many (see Group): of its
// normalised segment, and, when the segment is long enough for the edit
// test, of each form of it with one or two characters left out. Sorted,
// without repeats.
std::vector<uint64_t> filing_hashes(const KeyForm& form) {
  const std::hash<std::u32string_view> hash;
  const std::u32string& n = form.normal;
  std::vector<uint64_t> out{hash(n)};
  if (form.chars >= kNearEditChars) {
    std::u32string less;
    for (size_t i = 0; i < n.size(); ++i) {
      less = n;
      less.erase(i, 1);
      out.push_back(hash(less));
      for (size_t j = i; j < less.size(); ++j) {
        std::u32string two = less;
        two.erase(j, 1);
        out.push_back(hash(two));
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// A group of many keys: each key's form, and each key under each of its
// filing hashes (pointing at the key held in `forms`), those whose last
// segment is all digits apart: two of them are never near-identical.
struct SiblingIndex::Named {
  using Filed = std::unordered_multimap<uint64_t, const std::string*>;
  std::unordered_map<std::string, KeyForm> forms;
  Filed filed, filed_digits;
  std::string scratch;

  void file(std::string_view key) {
    const auto [it, fresh] = forms.try_emplace(std::string(key));
    if (!fresh) return;
    form_of(key, scratch, it->second);
    Filed& into = it->second.digits ? filed_digits : filed;
    for (const uint64_t h : filing_hashes(it->second)) into.emplace(h, &it->first);
  }
  void unfile(std::string_view key) {
    const auto it = forms.find(std::string(key));
    if (it == forms.end()) return;
    Filed& from = it->second.digits ? filed_digits : filed;
    for (const uint64_t h : filing_hashes(it->second)) {
      auto [at, end] = from.equal_range(h);
      for (; at != end; ++at)
        if (at->second == &it->first) {
          from.erase(at);
          break;
        }
    }
    forms.erase(it);
  }
};

SiblingIndex::SiblingIndex() = default;
SiblingIndex::~SiblingIndex() = default;

void SiblingIndex::add(std::string_view key, const Entry& entry) {
  Group& group = groups_[group_of(key_parent(key), *entry.value)];
  if (group.named) return group.named->file(key);
  group.keys.emplace_back(key);
  if (group.keys.size() <= kFewKeys) return;
  group.named = std::make_unique<Named>();
  for (const std::string& k : group.keys) group.named->file(k);
  group.keys = {};
}

void SiblingIndex::remove(std::string_view key, const Entry& entry) {
  const auto it = groups_.find(group_of(key_parent(key), *entry.value));
  if (it == groups_.end()) return;
  Group& group = it->second;
  if (group.named) {
    group.named->unfile(key);
    if (group.named->forms.empty()) groups_.erase(it);
    return;
  }
  auto& keys = group.keys;
  const auto at = std::find(keys.begin(), keys.end(), key);
  if (at != keys.end()) keys.erase(at);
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
  // Of the same parent and value: the hash of both may be shared.
  const auto beside = [&](const std::string& k) {
    if (!k.starts_with(listed) || key_parent(k) != parent) return false;
    const EntryRef* entry = snapshot_.find(k);
    return entry && *(*entry)->value == value;
  };
  const Group& group = it->second;
  if (!group.named) {
    for (const std::string& k : group.keys)
      if (beside(k) && near_identical_keys(key, k)) out.push_back(k);
  } else {
    // Only the keys filed under one of the key's own hashes can be near it.
    KeyForm form;
    std::string scratch;
    form_of(key, scratch, form);
    std::vector<const std::string*> met;
    for (const uint64_t h : filing_hashes(form)) {
      for (const Named::Filed* filed : {&group.named->filed, &group.named->filed_digits}) {
        if (form.digits && filed == &group.named->filed_digits) continue;
        const auto [at, end] = filed->equal_range(h);
        for (auto i = at; i != end; ++i) met.push_back(i->second);
      }
    }
    std::sort(met.begin(), met.end());
    met.erase(std::unique(met.begin(), met.end()), met.end());
    std::vector<size_t> row;
    for (const std::string* k : met)
      if (*k != key && near_identical_forms(form, group.named->forms.at(*k), row) && beside(*k)) out.push_back(*k);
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
