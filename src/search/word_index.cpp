#include "search/word_index.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "platform/unicode.h"
#include "search/word_search.h"
#include "search/word_table.h"

namespace zelvane::search {
namespace {

// Whether every character of `text` lower-cases to one character that is a
// letter or number exactly when the original is, and stays as it is when
// words keep it unchanged (below U+00C0). In such a text a match of the
// lower-cased phrase lines up with the text's words.
bool lowers_in_step(std::string_view text) {
  std::string lowered;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = platform::next_code_point(text, at);
    if (c < 0x80) continue;
    lowered.clear();
    platform::append_lowercase(lowered, c);
    size_t read = 0;
    const char32_t l = platform::next_code_point(lowered, read);
    const bool alnum = platform::is_alphanumeric(c);
    if (read != lowered.size() || alnum != platform::is_alphanumeric(l) || (alnum && c < 0xC0 && l != c))
      return false;
  }
  return true;
}

// The slots outside the key order (added out of it, or left) that call for
// renumbering: this many, and an eighth of the entries more.
constexpr size_t kLooseSlots = 16;

// The words of a text in order, each with the bits of the word after it.
std::vector<std::pair<std::string, uint16_t>> words_followed(std::string_view text, std::string& lowered,
                                                            std::string& word) {
  std::vector<std::pair<std::string, uint16_t>> words;
  walk_text(text, lowered, word, [&](std::string_view w) { words.emplace_back(w, 0); });
  const std::hash<std::string_view> hash;
  size_t next = words.empty() ? 0 : hash(words.back().first);
  for (size_t i = words.size(); i-- > 1;) {
    const size_t first = hash(words[i - 1].first);
    words[i - 1].second = pair_bits(first, next);
    next = first;
  }
  return words;
}

}  // namespace

WordIndex::WordIndex() : words_(std::make_unique<WordTable>()) {}
WordIndex::~WordIndex() = default;

uint32_t WordIndex::next_pass() const {
  if (pass_ == UINT32_MAX) {
    std::fill(mark_.begin(), mark_.end(), 0);
    pass_ = 0;
  }
  return ++pass_;
}

template <typename F>
void WordIndex::for_each_word(std::string_view key, const Entry& entry, uint32_t doc, F&& f) const {
  std::deque<std::string> repaired;
  const std::string_view value = value_text_view(entry, repaired);
  std::string lowered, word;
  auto key_words = words_followed(key, lowered, word);
  auto value_words = words_followed(value, lowered, word);
  std::sort(key_words.begin(), key_words.end());
  std::sort(value_words.begin(), value_words.end());
  auto k = key_words.begin();
  auto v = value_words.begin();
  while (k != key_words.end() || v != value_words.end()) {
    const bool take_key = v == value_words.end() || (k != key_words.end() && k->first <= v->first);
    const std::string& w = take_key ? k->first : v->first;
    Posting p{doc, false, 0, 0};
    for (; k != key_words.end() && k->first == w; ++k) {
      p.in_key = true;
      p.followed_by |= k->second;
    }
    for (; v != value_words.end() && v->first == w; ++v) {
      if (p.in_value < kCountCap) ++p.in_value;
      p.followed_by |= v->second;
    }
    f(w, p);
  }
}

void WordIndex::add(std::string_view key, const EntryRef& entry) {
  uint32_t doc;
  if (!free_.empty()) {
    doc = free_.back();
    free_.pop_back();
  } else {
    doc = static_cast<uint32_t>(docs_.size());
    docs_.emplace_back();
  }
  if (doc == ordered_ && (ordered_ == 0 || key > ordered_last_)) {
    ++ordered_;
    ordered_last_ = key;
  }
  const auto [it, inserted] = ids_.emplace(std::string(key), doc);
  docs_[doc] = Doc{it->first, entry};
  index(doc, key, *entry);
}

void WordIndex::index(uint32_t doc, std::string_view key, const Entry& entry) {
  for_each_word(key, entry, doc, [&](const std::string& w, const Posting& p) {
    WordList& word = words_->list_of(w);
    word.in_key += p.in_key;
    ++word.by_count[p.in_value];
    auto& list = word.postings;
    if (list.empty() || list.back().doc < doc) list.push_back(p);
    else list.insert(std::lower_bound(list.begin(), list.end(), doc,
                                      [](const Posting& a, uint32_t d) { return a.doc < d; }),
                     p);
  });
  std::deque<std::string> repaired;
  if (!lowers_in_step(key) || !lowers_in_step(value_text_view(entry, repaired))) unaligned_.insert(doc);
}

void WordIndex::remove(std::string_view key, const Entry& entry) {
  const auto it = ids_.find(std::string(key));
  if (it == ids_.end()) return;
  const uint32_t doc = it->second;
  unindex(doc, key, entry);
  docs_[doc] = Doc{};
  if (doc < ordered_) ++holes_;
  else free_.push_back(doc);
  ids_.erase(it);
}

void WordIndex::replace(std::string_view key, const Entry& before, const EntryRef& after) {
  const auto it = ids_.find(std::string(key));
  if (it == ids_.end()) return add(key, after);
  const uint32_t doc = it->second;
  docs_[doc].entry = after;
  if (*before.value == *after->value) return;  // the same words: written again as it was
  unindex(doc, key, before);
  index(doc, key, *after);
}

void WordIndex::unindex(uint32_t doc, std::string_view key, const Entry& entry) {
  for_each_word(key, entry, doc, [&](const std::string& w, const Posting&) {
    WordList* found = words_->find(w);
    if (!found) return;
    auto& list = found->postings;
    const auto at = std::lower_bound(list.begin(), list.end(), doc,
                                     [](const Posting& a, uint32_t d) { return a.doc < d; });
    if (at == list.end() || at->doc != doc) return;
    found->in_key -= at->in_key;
    --found->by_count[at->in_value];
    list.erase(at);
    if (list.empty()) words_->emptied();
  });
  unaligned_.erase(doc);
}

void WordIndex::renumber() {
  // The entries below ordered_ are in key order already: the others are
  // sorted and merged in, and so are their postings, at the end of each list.
  const auto key_below = [&](uint32_t a, uint32_t b) { return docs_[a].key < docs_[b].key; };
  const auto doc_below = [](const Posting& a, const Posting& b) { return a.doc < b.doc; };
  std::vector<uint32_t> loose;
  for (uint32_t doc = ordered_; doc < docs_.size(); ++doc)
    if (docs_[doc].entry) loose.push_back(doc);
  std::sort(loose.begin(), loose.end(), key_below);
  std::vector<uint32_t> to(docs_.size());
  std::vector<Doc> docs;
  docs.reserve(ids_.size());
  const auto place = [&](uint32_t doc) {
    to[doc] = static_cast<uint32_t>(docs.size());
    docs.push_back(docs_[doc]);
  };
  auto next = loose.begin();
  for (uint32_t doc = 0; doc < ordered_; ++doc) {
    if (!docs_[doc].entry) continue;
    for (; next != loose.end() && key_below(*next, doc); ++next) place(*next);
    place(doc);
  }
  for (; next != loose.end(); ++next) place(*next);
  for (auto& [key, doc] : ids_) doc = to[doc];
  words_->for_each([&](const std::string&, WordList& list) {
    auto& postings = list.postings;
    const auto tail = std::lower_bound(postings.begin(), postings.end(), Posting{ordered_}, doc_below);
    for (Posting& p : postings) p.doc = to[p.doc];
    std::sort(tail, postings.end(), doc_below);
    std::inplace_merge(postings.begin(), tail, postings.end(), doc_below);
  });
  std::set<uint32_t> unaligned;
  for (const uint32_t doc : unaligned_) unaligned.insert(to[doc]);
  unaligned_ = std::move(unaligned);
  docs_ = std::move(docs);
  free_.clear();
  holes_ = 0;
  ordered_ = static_cast<uint32_t>(docs_.size());
  if (!docs_.empty()) ordered_last_ = docs_.back().key;
}

bool WordIndex::build(const Snapshot& snapshot, const std::stop_token& stop) {
  constexpr size_t kStopCheck = 256;  // entries between looks at `stop`
  size_t seen = 0;
  bool stopped = false;
  snapshot.for_each([&](std::string_view key, const EntryRef& entry) {
    if (++seen % kStopCheck == 0 && stop.stop_requested()) return !(stopped = true);
    add(key, entry);
    return true;
  });
  if (stopped) return false;
  words_->settle();
  snapshot_ = snapshot;
  built_ = true;
  return true;
}

void WordIndex::update(const Snapshot& snapshot) {
  built_ = true;
  if (snapshot_.same_root(snapshot)) return;
  snapshot_.diff(snapshot, [&](std::string_view key, const EntryRef* before, const EntryRef* after) {
    if (before && after) replace(key, **before, *after);
    else if (before) remove(key, **before);
    else add(key, *after);
  });
  snapshot_ = snapshot;
  words_->settle();
  if (docs_.size() - ordered_ + holes_ > kLooseSlots + ids_.size() / 8) renumber();
}

WordIndexes::~WordIndexes() {
  std::lock_guard lock(builds_mu_);
  for (auto& build : builds_) build.thread.request_stop();
  builds_.clear();  // joins each
}

void WordIndexes::start_build(Kept& kept, std::string_view branch, const Snapshot& snapshot) {
  kept.building = true;
  std::lock_guard lock(builds_mu_);
  std::erase_if(builds_, [](const Build& b) { return b.done->load(); });  // joins each
  auto done = std::make_shared<std::atomic<bool>>(false);
  builds_.push_back(Build{done, std::jthread([this, done, name = std::string(branch), snapshot](std::stop_token stop) {
                            auto index = std::make_unique<WordIndex>();
                            const bool whole = index->build(snapshot, stop);
                            kept_.with(name, [&](Kept& k) {
                              k.building = false;
                              if (whole && !k.index->built()) k.index = std::move(index);
                            });
                            done->store(true);
                          })});
}

void WordIndexes::build_apart(std::string_view branch, const Snapshot& snapshot) {
  kept_.with(branch, [&](Kept& kept) {
    if (!kept.building && !kept.index->built()) start_build(kept, branch, snapshot);
  });
}

WordSearch find_words(WordIndexes& indexes, std::string_view branch, const Snapshot& snapshot,
                      std::string_view query, std::string_view prefix, size_t limit) {
  return indexes.kept_.with(branch, [&](WordIndexes::Kept& kept) {
    if (!kept.building && !kept.index->built() && snapshot.size() >= kBuildApartEntries)
      indexes.start_build(kept, branch, snapshot);
    if (kept.building) {
      const auto entries = collect_prefix_entries(snapshot, prefix);
      std::deque<std::string> repaired;
      std::vector<WordCandidate> candidates;
      candidates.reserve(entries.size());
      for (const auto& [key, entry] : entries) candidates.push_back({key, value_text_view(*entry, repaired)});
      return WordSearch{find_by_words(candidates, query, limit), entries.size()};
    }
    kept.index->update(snapshot);
    return kept.index->find(query, prefix, limit);
  });
}

}  // namespace zelvane::search
