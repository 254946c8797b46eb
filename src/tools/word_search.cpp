#include "tools/word_search.h"

#include <algorithm>
#include <bit>

#include "platform/unicode.h"

namespace zelvane::tools {

std::string lowercase_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char32_t c = platform::next_code_point(text, at);
    if (c < 0x80)
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    else
      platform::append_lowercase(out, c);
  }
  return out;
}

namespace {

SearchDoc make_doc(const WordCandidate& c) {
  SearchDoc doc;
  doc.key_text = lowercase_text(c.key);
  doc.value_text = lowercase_text(c.text);
  for (auto& w : query_words(c.key)) doc.key_words.insert(std::move(w));
  for (auto& w : query_words(c.text)) ++doc.value_words[std::move(w)];
  return doc;
}

// Whether `word` matches any word of the sorted container (equal, or a prefix
// when it has 3 characters or more).
template <typename Sorted>
bool any_match(const Sorted& words, const std::string& word, bool prefixes) {
  auto it = words.lower_bound(word);
  if (it == words.end()) return false;
  const std::string& w = [&]() -> const std::string& {
    if constexpr (std::is_same_v<typename Sorted::value_type, std::string>) return *it;
    else return it->first;
  }();
  return w == word || (prefixes && w.starts_with(word));
}

}  // namespace

std::vector<WordHit> find_by_words(const std::vector<WordCandidate>& candidates, std::string_view query,
                                   size_t limit) {
  SearchQuery q;
  for (auto& w : query_words(query))
    if (std::find(q.words.begin(), q.words.end(), w) == q.words.end()) q.words.push_back(std::move(w));
  q.phrase = lowercase_text(platform::trim_whitespace(query));
  if (q.words.empty() && q.phrase.empty()) return {};

  std::vector<SearchDoc> docs;
  docs.reserve(candidates.size());
  for (const auto& c : candidates) docs.push_back(make_doc(c));

  const uint64_t n = std::max<uint64_t>(1, docs.size());
  uint64_t greatest = 0;
  for (const auto& w : q.words) {
    const bool prefixes = platform::code_point_count(w) >= 3;
    uint64_t df = 0;
    for (const auto& d : docs)
      if (any_match(d.key_words, w, prefixes) || any_match(d.value_words, w, prefixes)) ++df;
    const uint64_t weight = std::bit_width(std::max<uint64_t>(1, n / std::max<uint64_t>(1, df)));
    q.weights.push_back(weight);
    greatest = std::max(greatest, weight);
  }
  q.phrase_weight = q.words.empty() ? 1 : greatest;

  std::vector<WordHit> hits;
  for (size_t i = 0; i < docs.size(); ++i)
    if (auto hit = score_entry(q, candidates[i].key, docs[i])) hits.push_back(std::move(*hit));
  std::sort(hits.begin(), hits.end(), [](const WordHit& a, const WordHit& b) {
    return a.score != b.score ? a.score > b.score : a.key < b.key;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace zelvane::tools
