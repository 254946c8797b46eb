// The word search from an index: WordIndex holds the words of every key and
// value of one snapshot, so that a search scores only the entries that share
// a word with the query, and gives exactly what find_by_words gives over the
// same entries. find_words keeps one index per branch between searches and
// brings it forward by the keys that changed since the version it last saw;
// the index of a big branch is built on a thread of its own (from the store's
// opening, or from its first search), and the searches that come before it is
// ready scan the entries instead of waiting.
//
// Threads: a WordIndex is used by one thread at a time, find included (it
// marks entries in a table the index keeps); WordIndexes and find_words from
// any thread (searches of one branch take turns on its index).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/kept_per_branch.h"
#include "search/word_score.h"
#include "zelvane/snapshot.h"

namespace zelvane::search {

struct WordSearch {
  std::vector<WordHit> hits;  // best first, as find_by_words ranks them
  size_t searched = 0;        // the entries under the prefix
};

class WordIndex {
 public:
  WordIndex();
  ~WordIndex();
  WordIndex(const WordIndex&) = delete;
  WordIndex& operator=(const WordIndex&) = delete;

  // Brings the index to `snapshot`: only the keys whose entries differ from
  // the version it holds are read again, so the cost follows what changed.
  void update(const Snapshot& snapshot);
  // update on an index that holds nothing yet; given up once `stop` is
  // requested (false: the index is then part built, to be dropped).
  bool build(const Snapshot& snapshot, const std::stop_token& stop);
  // Whether the index has been brought to any version yet.
  bool built() const { return built_; }

  // find_by_words over (key, value text) of every entry of the indexed
  // snapshot whose key begins with `prefix`.
  WordSearch find(std::string_view query, std::string_view prefix, size_t limit) const;

 private:
  // One entry's part in a word's list: whether the word is among the key's
  // words, how often it occurs among the value's (at most kCountCap; a search
  // counts no further), and the words that follow it there (in the key or the
  // value) as bits of a Bloom filter, two a word (pair_bits, word_table.h): a
  // word whose bits are not both set never follows it.
  static constexpr uint8_t kCountCap = 6;  // a value part never exceeds 6 (word_score.h)
  struct Posting {
    uint32_t doc = 0;
    bool in_key = false;
    uint8_t in_value = 0;
    uint16_t followed_by = 0;
  };
  static_assert(sizeof(Posting) == 8, "the filter of following words fills what was padding");
  // A word's entries, ordered by doc, and how many of them hold it in the
  // key and how many hold it so many times in the value (by in_value): the
  // most the word can give one entry, without reading the entries.
  struct WordList {
    std::vector<Posting> postings;
    uint32_t in_key = 0;
    std::array<uint32_t, kCountCap + 1> by_count{};
  };
  struct Doc {
    std::string_view key;  // the bytes of the key in ids_, read without going through the map's node
    EntryRef entry;        // null for a free slot
  };
  // Every word with its list: found by its hash, and read in the order of its
  // bytes (by the start of words) or of its bytes reversed (by their end).
  class WordTable;

  // An entry of a key new to the index, of one that leaves it, and the new
  // entry of a key that stays (in the slot it had).
  void add(std::string_view key, const EntryRef& entry);
  void remove(std::string_view key, const Entry& entry);
  void replace(std::string_view key, const Entry& before, const EntryRef& after);
  // The entry's words into their lists (and unaligned_), and out of them.
  void index(uint32_t doc, std::string_view key, const Entry& entry);
  void unindex(uint32_t doc, std::string_view key, const Entry& entry);
  // Numbers every entry again, in key order (see ordered_).
  void renumber();
  // Calls f(word, posting) for each distinct word of the key and the value.
  template <typename F>
  void for_each_word(std::string_view key, const Entry& entry, uint32_t doc, F&& f) const;
  // A pass number for marking entries in mark_ that no entry carries yet.
  uint32_t next_pass() const;

  // The phases of find, in its order (word_index_find.cpp tells each): a
  // query word's lists, the entries the phrase may occur in, and the ranking
  // that scores entries into the best hits.
  struct Term;
  class Ranking;
  // Whether the key of the entry in slot `doc` begins with `prefix`.
  bool under(uint32_t doc, std::string_view prefix) const;
  // How many entries of the snapshot have a key beginning with `prefix`.
  size_t count_under(std::string_view prefix) const;
  // One Term per query word, and into `met` how many entries under `prefix`
  // each meets.
  std::vector<Term> read_terms(const SearchQuery& q, std::string_view prefix, std::vector<uint64_t>& met) const;
  // The entries under `prefix` that the phrase may occur in, ordered by doc,
  // each once.
  std::vector<uint32_t> phrase_candidates(std::string_view phrase, std::string_view prefix) const;

  Snapshot snapshot_;  // the version indexed
  bool built_ = false;
  std::vector<Doc> docs_;
  // The slots below ordered_ were given in key order: of two entries there,
  // the one with the lower number has the lower key, so equal scores are
  // ranked by number without reading keys, and a word's list runs through
  // them in key order. An entry added with a key above every key given so
  // far (ordered_last_) extends them when it takes the next slot; any other
  // takes a slot at or above ordered_. A slot below ordered_ that an entry
  // leaves is not used again (holes_ counts them) until renumber, which runs
  // once the slots outside the order pass a share of the entries.
  uint32_t ordered_ = 0;
  std::string ordered_last_;
  size_t holes_ = 0;
  std::vector<uint32_t> free_;  // slots of docs_ at or above ordered_ to use again
  std::unordered_map<std::string, uint32_t> ids_;
  std::unique_ptr<WordTable> words_;  // never null; every word -> its entries, ordered by doc
  // Entries with a character whose lower case is not one character of the
  // same kind (letter or number, or neither): the phrase is looked for in
  // these whatever their words (see phrase_candidates).
  std::set<uint32_t> unaligned_;
  // The pass of a search that last saw each entry (by doc), kept from search
  // to search so that none allocates and clears a table of its own; passes
  // only grow, and the table is cleared when they run out.
  mutable std::vector<uint32_t> mark_;
  mutable uint32_t pass_ = 0;
};

// A branch of at least this many entries whose index is not built yet has it
// built on a thread of its own; the searches until then scan.
inline constexpr size_t kBuildApartEntries = 10000;

// The word index of each of the branches searched last, and the threads that
// build an index apart. Destroying it stops those builds and waits for them.
class WordIndexes {
 public:
  WordIndexes() = default;
  ~WordIndexes();
  WordIndexes(const WordIndexes&) = delete;
  WordIndexes& operator=(const WordIndexes&) = delete;

  // Starts building the index of `branch` at `snapshot` on a thread of its
  // own, unless it is built or being built.
  void build_apart(std::string_view branch, const Snapshot& snapshot);

 private:
  friend WordSearch find_words(WordIndexes&, std::string_view, const Snapshot&, std::string_view, std::string_view,
                               size_t);
  struct Kept {
    std::unique_ptr<WordIndex> index = std::make_unique<WordIndex>();  // never null
    bool building = false;  // a thread is building the index; `index` holds nothing until it is done
  };
  // Under the Kept's lock: marks it as building and starts the thread.
  void start_build(Kept& kept, std::string_view branch, const Snapshot& snapshot);

  KeptPerBranch<Kept> kept_;
  struct Build {
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as its last step
    std::jthread thread;
  };
  std::mutex builds_mu_;  // guards builds_; taken under a Kept's lock, never the other way
  std::vector<Build> builds_;
};

// WordIndex::find on the index of `branch`, first brought to `snapshot`;
// while that index is being built, the scan of every entry (find_by_words),
// which gives the same.
WordSearch find_words(WordIndexes& indexes, std::string_view branch, const Snapshot& snapshot,
                      std::string_view query, std::string_view prefix, size_t limit);

}  // namespace zelvane::search
