#include "tools/word_index.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/unicode.h"
#include "tools/rows.h"
#include "tools/word_search.h"

namespace zelvane::tools {
namespace {

constexpr uint8_t kCountCap = 6;  // a value part never exceeds 6 (word_score.h)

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

// The phrase's first run of letters and numbers and its last one, when it
// has two or more; nothing otherwise.
std::optional<std::pair<std::string_view, std::string_view>> outer_runs(std::string_view phrase) {
  std::vector<std::pair<size_t, size_t>> runs;  // [start, end) of each run
  bool in_run = false;
  for (size_t at = 0; at < phrase.size();) {
    const size_t from = at;
    const bool alnum = platform::is_alphanumeric(platform::next_code_point(phrase, at));
    if (alnum && !in_run) runs.emplace_back(from, at);
    if (alnum) runs.back().second = at;
    in_run = alnum;
  }
  if (runs.size() < 2) return std::nullopt;
  const auto piece = [&](std::pair<size_t, size_t> r) { return phrase.substr(r.first, r.second - r.first); };
  return std::pair{piece(runs.front()), piece(runs.back())};
}

std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

}  // namespace

template <typename F>
void WordIndex::for_each_word(std::string_view key, const Entry& entry, uint32_t doc, F&& f) const {
  std::deque<std::string> repaired;
  const std::string_view value = value_text_view(entry, repaired);
  std::string lowered, word;
  std::vector<std::string> key_words, value_words;
  walk_text(key, lowered, word, [&](std::string_view w) { key_words.emplace_back(w); });
  walk_text(value, lowered, word, [&](std::string_view w) { value_words.emplace_back(w); });
  std::sort(key_words.begin(), key_words.end());
  key_words.erase(std::unique(key_words.begin(), key_words.end()), key_words.end());
  std::sort(value_words.begin(), value_words.end());
  auto k = key_words.begin();
  auto v = value_words.begin();
  while (k != key_words.end() || v != value_words.end()) {
    const bool take_key = v == value_words.end() || (k != key_words.end() && *k <= *v);
    const std::string& w = take_key ? *k : *v;
    Posting p{doc, false, 0};
    if (k != key_words.end() && *k == w) {
      p.in_key = true;
      ++k;
    }
    for (; v != value_words.end() && *v == w; ++v)
      if (p.in_value < kCountCap) ++p.in_value;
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
  const auto [it, inserted] = ids_.emplace(std::string(key), doc);
  docs_[doc] = Doc{&it->first, entry};
  for_each_word(key, *entry, doc, [&](const std::string& w, const Posting& p) {
    const auto [at, fresh] = words_.try_emplace(w);
    if (fresh) reversed_.insert(reversed(w));
    auto& list = at->second;
    if (list.empty() || list.back().doc < doc) list.push_back(p);
    else list.insert(std::lower_bound(list.begin(), list.end(), doc,
                                      [](const Posting& a, uint32_t d) { return a.doc < d; }),
                     p);
  });
  std::deque<std::string> repaired;
  if (!lowers_in_step(key) || !lowers_in_step(value_text_view(*entry, repaired))) unaligned_.insert(doc);
}

void WordIndex::remove(std::string_view key, const Entry& entry) {
  const auto it = ids_.find(std::string(key));
  if (it == ids_.end()) return;
  const uint32_t doc = it->second;
  for_each_word(key, entry, doc, [&](const std::string& w, const Posting&) {
    const auto found = words_.find(w);
    if (found == words_.end()) return;
    auto& list = found->second;
    const auto at = std::lower_bound(list.begin(), list.end(), doc,
                                     [](const Posting& a, uint32_t d) { return a.doc < d; });
    if (at != list.end() && at->doc == doc) list.erase(at);
    if (list.empty()) {
      reversed_.erase(reversed(w));
      words_.erase(found);
    }
  });
  unaligned_.erase(doc);
  docs_[doc] = Doc{};
  free_.push_back(doc);
  ids_.erase(it);
}

void WordIndex::update(const Snapshot& snapshot) {
  if (snapshot_.same_root(snapshot)) return;
  snapshot_.diff(snapshot, [&](std::string_view key, const EntryRef* before, const EntryRef* after) {
    if (before) remove(key, **before);
    if (after) add(key, *after);
  });
  snapshot_ = snapshot;
}

WordSearch WordIndex::find(std::string_view query, std::string_view prefix, size_t limit) const {
  WordSearch out;
  if (prefix.empty()) out.searched = snapshot_.size();
  else snapshot_.walk_prefix(prefix, [&](std::string_view, const EntryRef&) { ++out.searched; });

  SearchQuery q = prepare_query(query);
  if (q.words.empty() && q.phrase.empty()) return out;
  const size_t nw = q.words.size();

  // Each entry under the prefix that meets the query gets a slot: its
  // WordMatch per query word, and whether the phrase occurs in it.
  constexpr uint32_t kOutside = UINT32_MAX;
  constexpr uint32_t kUnseen = UINT32_MAX - 1;
  std::vector<uint32_t> slot_of(docs_.size(), kUnseen);  // by entry
  std::vector<uint32_t> slot_doc;
  std::vector<WordMatch> matches;
  std::vector<char> phrase_found;
  const auto slot = [&](uint32_t doc) {
    uint32_t& s = slot_of[doc];
    if (s == kUnseen) {
      s = kOutside;
      if (docs_[doc].key->starts_with(prefix)) {
        s = static_cast<uint32_t>(slot_doc.size());
        slot_doc.push_back(doc);
        matches.resize(matches.size() + nw);
        phrase_found.push_back(false);
      }
    }
    return s;
  };
  // Every indexed word that begins with `start`, with its entries.
  const auto words_from = [&](std::string_view start, auto&& f) {
    for (auto it = words_.lower_bound(start); it != words_.end() && it->first.starts_with(start); ++it)
      if (!f(it->first, it->second)) break;
  };

  for (size_t j = 0; j < nw; ++j) {
    const std::string& qw = q.words[j];
    const bool prefixes = matches_prefixes(qw);
    words_from(qw, [&](const std::string& w, const std::vector<Posting>& list) {
      const uint64_t level = match_level(w, qw, prefixes);
      if (level == 0) return false;  // longer words, and prefixes do not count
      for (const Posting& p : list) {
        const uint32_t s = slot(p.doc);
        if (s == kOutside) continue;
        WordMatch& m = matches[s * nw + j];
        if (p.in_key) m.key_level = std::max(m.key_level, level);
        if (p.in_value) m.value_part = add_value_match(m.value_part, level * p.in_value);
      }
      return true;
    });
  }

  if (nw > 1) {
    // Where the phrase occurs in a text whose characters lower-case in step,
    // its first run of letters and numbers has another character after it
    // and its last run one before it, so a word of that text ends with the
    // first and a word begins with the last: the phrase needs looking for
    // only in the entries with both such words, and in the others.
    std::vector<uint32_t> maybe;
    if (const auto runs = outer_runs(q.phrase)) {
      // The entries of the lists gathered, in order and without repeats (one
      // list is both already).
      struct Docs {
        std::vector<uint32_t> docs;
        size_t lists = 0;
        void add(const std::vector<Posting>& list) {
          ++lists;
          for (const Posting& p : list) docs.push_back(p.doc);
        }
        void settle() {
          if (lists < 2) return;
          std::sort(docs.begin(), docs.end());
          docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
        }
      } ending, beginning;
      const std::string first_reversed = reversed(runs->first);
      for (auto it = reversed_.lower_bound(first_reversed); it != reversed_.end() && it->starts_with(first_reversed);
           ++it)
        ending.add(words_.find(reversed(*it))->second);
      words_from(runs->second, [&](const std::string&, const std::vector<Posting>& list) {
        beginning.add(list);
        return true;
      });
      ending.settle();
      beginning.settle();
      std::set_intersection(ending.docs.begin(), ending.docs.end(), beginning.docs.begin(), beginning.docs.end(),
                            std::back_inserter(maybe));
      maybe.insert(maybe.end(), unaligned_.begin(), unaligned_.end());
    } else {
      for (uint32_t doc = 0; doc < docs_.size(); ++doc)
        if (docs_[doc].key) maybe.push_back(doc);
    }
    std::deque<std::string> repaired;
    for (const uint32_t doc : maybe) {
      const Doc& d = docs_[doc];
      if (!d.key->starts_with(prefix)) continue;
      if (lowercase_text(*d.key).find(q.phrase) == std::string::npos &&
          lowercase_text(value_text_view(*d.entry, repaired)).find(q.phrase) == std::string::npos)
        continue;
      phrase_found[slot(doc)] = true;
    }
  }

  std::vector<uint64_t> met(nw, 0);
  for (size_t s = 0; s < slot_doc.size(); ++s)
    for (size_t j = 0; j < nw; ++j)
      if (matches[s * nw + j].key_level > 0 || matches[s * nw + j].value_part > 0) ++met[j];
  weigh_query(q, out.searched, met);

  // Ranked as rank_hits ranks, with only the hits kept made.
  std::vector<std::pair<uint64_t, uint32_t>> scored;  // (score, doc)
  for (size_t s = 0; s < slot_doc.size(); ++s)
    if (const uint64_t score = combine_score(q, matches.data() + s * nw, phrase_found[s]))
      scored.emplace_back(score, slot_doc[s]);
  const auto better = [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : *docs_[a.second].key < *docs_[b.second].key;
  };
  const size_t kept = std::min(limit, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(), better);
  std::deque<std::string> repaired;
  for (size_t i = 0; i < kept; ++i) {
    const Doc& d = docs_[scored[i].second];
    const std::string lowered = lowercase_text(value_text_view(*d.entry, repaired));
    out.hits.push_back(WordHit{*d.key, scored[i].first, first_match_position(q, lowered)});
  }
  return out;
}

WordSearch find_words(WordIndexes& indexes, std::string_view branch, const Snapshot& snapshot,
                      std::string_view query, std::string_view prefix, size_t limit) {
  return indexes.with(branch, [&](WordIndex& index) {
    index.update(snapshot);
    return index.find(query, prefix, limit);
  });
}

}  // namespace zelvane::tools
