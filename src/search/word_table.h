// The table of words of a WordIndex, and the filter bits of the word pairs
// its postings carry: shared by the index's upkeep (word_index.cpp) and its
// search (word_index_find.cpp), and included by those two alone. Used as the
// WordIndex that holds it is (one thread at a time).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/word_index.h"

namespace zelvane::search {

// The two bits, of a Posting's followed_by, that say `next` may follow
// `first` (from the hashes of the two words).
inline uint16_t pair_bits(size_t first, size_t next) {
  uint64_t x = static_cast<uint64_t>(first) ^ (static_cast<uint64_t>(next) * 0x9e3779b97f4a7c15ULL);
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 29;
  return static_cast<uint16_t>((1u << (x & 15)) | (1u << ((x >> 4) & 15)));
}

// The words of the index. Each word's list is found by hashing; the words in
// order (of their bytes, and of their bytes reversed) are kept as two sorted
// arrays of all but the words added lately, which wait in two small ordered
// sets (or, until the next settle, in an unsorted array), and are merged into
// the arrays once they pass a share of them, as are the words whose lists
// have emptied (kept until then, and passed over when read). A whole index
// built at once is sorted once.
class WordIndex::WordTable {
 public:
  // The list of `word`: a new, empty one when the word has none.
  WordList& list_of(std::string_view word) {
    auto it = lists_.find(word);
    if (it == lists_.end()) {
      it = lists_.emplace(std::string(word), WordList{}).first;
      pending_.push_back(&*it);
    } else if (it->second.postings.empty()) {
      --empty_;
    }
    return it->second;
  }
  WordList* find(std::string_view word) {
    const auto it = lists_.find(word);
    return it == lists_.end() ? nullptr : &it->second;
  }
  // After `word`'s list has lost its last entry.
  void emptied() { ++empty_; }

  // f(word, list) for every word, in no order.
  template <typename F>
  void for_each(F&& f) {
    for (auto& [word, list] : lists_) f(word, list);
  }
  // f(word, list) for the words that begin with `start`, in byte order, while
  // f gives true.
  template <typename F>
  void each_beginning(std::string_view start, F&& f) const {
    const auto begins = [&](const Node* w) { return w->first.starts_with(start); };
    each_in(sorted_, added_, begins,
            std::lower_bound(sorted_.begin(), sorted_.end(), start,
                             [](const Node* w, std::string_view t) { return std::string_view(w->first) < t; }),
            added_.lower_bound(start), ByBytes{}, f);
  }
  // f(word, list) for the words that end with `end`, in the order of their
  // bytes reversed, while f gives true.
  template <typename F>
  void each_ending(std::string_view end, F&& f) const {
    const auto ends = [&](const Node* w) { return w->first.ends_with(end); };
    each_in(ending_, added_ending_, ends,
            std::lower_bound(ending_.begin(), ending_.end(), end,
                             [](const Node* w, std::string_view t) { return reversed_less(w->first, t); }),
            added_ending_.lower_bound(end), ByReversed{}, f);
  }

  // Files the words added since the last settle, and merges the waiting and
  // the emptied words into the sorted arrays once they pass a share of them.
  void settle() {
    if (pending_.size() + added_.size() + empty_ <= kLooseWords + sorted_.size() / 8) {
      for (const Node* w : pending_) {
        added_.insert(w);
        added_ending_.insert(w);
      }
      pending_.clear();
      return;
    }
    const auto live = [](const Node* w) { return !w->second.postings.empty(); };
    std::vector<const Node*> fresh;
    fresh.reserve(pending_.size() + added_.size());
    for (const Node* w : pending_) if (live(w)) fresh.push_back(w);
    for (const Node* w : added_) if (live(w)) fresh.push_back(w);
    std::erase_if(sorted_, [&](const Node* w) { return !live(w); });
    std::erase_if(ending_, [&](const Node* w) { return !live(w); });
    merge_in(sorted_, fresh, [](std::string_view w) { return leading(w); }, ByBytes{});
    merge_in(ending_, fresh, [](std::string_view w) { return trailing(w); }, ByReversed{});
    pending_.clear();
    added_.clear();
    added_ending_.clear();
    std::erase_if(lists_, [](const auto& item) { return item.second.postings.empty(); });
    empty_ = 0;
  }

 private:
  static constexpr size_t kLooseWords = 64;
  using Node = std::pair<const std::string, WordList>;  // an element of lists_, which never moves
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static bool reversed_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  }
  struct ByBytes {
    using is_transparent = void;
    bool operator()(const Node* a, const Node* b) const { return a->first < b->first; }
    bool operator()(const Node* a, std::string_view b) const { return std::string_view(a->first) < b; }
    bool operator()(std::string_view a, const Node* b) const { return a < std::string_view(b->first); }
  };
  struct ByReversed {
    using is_transparent = void;
    bool operator()(const Node* a, const Node* b) const { return reversed_less(a->first, b->first); }
    bool operator()(const Node* a, std::string_view b) const { return reversed_less(a->first, b); }
    bool operator()(std::string_view a, const Node* b) const { return reversed_less(a, b->first); }
  };
  // The first (or last, reversed) eight bytes as a number that orders as they
  // do, so that a sort compares the words themselves only on a tie.
  static uint64_t leading(std::string_view w) {
    uint64_t x = 0;
    for (size_t i = 0; i < 8; ++i) x = x << 8 | (i < w.size() ? static_cast<unsigned char>(w[i]) : 0u);
    return x;
  }
  static uint64_t trailing(std::string_view w) {
    uint64_t x = 0;
    for (size_t i = 0; i < 8; ++i) x = x << 8 | (i < w.size() ? static_cast<unsigned char>(w[w.size() - 1 - i]) : 0u);
    return x;
  }
  template <typename Key, typename Less>
  static void merge_in(std::vector<const Node*>& sorted, const std::vector<const Node*>& fresh, Key key, Less less) {
    std::vector<std::pair<uint64_t, const Node*>> keyed;
    keyed.reserve(fresh.size());
    for (const Node* w : fresh) keyed.emplace_back(key(w->first), w);
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : less(a.second, b.second);
    });
    std::vector<const Node*> merged;
    merged.reserve(sorted.size() + fresh.size());
    auto k = keyed.begin();
    for (const Node* w : sorted) {
      for (; k != keyed.end() && less(k->second, w); ++k) merged.push_back(k->second);
      merged.push_back(w);
    }
    for (; k != keyed.end(); ++k) merged.push_back(k->second);
    sorted = std::move(merged);
  }
  // The words of a sorted array and a set of the same order from the given
  // places on, merged, while `within` holds; those with entries to f.
  template <typename Set, typename Within, typename Less, typename F>
  void each_in(const std::vector<const Node*>& sorted, const Set& set, Within within,
               std::vector<const Node*>::const_iterator a, typename Set::const_iterator b, Less less, F&& f) const {
    for (;;) {
      const bool more_a = a != sorted.end() && within(*a);
      const bool more_b = b != set.end() && within(*b);
      if (!more_a && !more_b) return;
      const Node* w = more_a && (!more_b || less(*a, *b)) ? *a++ : *b++;
      if (!w->second.postings.empty() && !f(w->first, w->second)) return;
    }
  }

  std::unordered_map<std::string, WordList, Hash, std::equal_to<>> lists_;
  std::vector<const Node*> sorted_, ending_;  // the elements of lists_, in the two orders
  std::set<const Node*, ByBytes> added_;
  std::set<const Node*, ByReversed> added_ending_;
  std::vector<const Node*> pending_;  // added since the last settle
  size_t empty_ = 0;                         // words whose lists are empty
};

}  // namespace zelvane::search
