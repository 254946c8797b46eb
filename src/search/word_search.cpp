/*
 * Ranks candidates against a query in two passes, because a word's weight depends on how many
 * candidates it meets, which is known only once all are read. The first pass records how each key
 * and text meet the query's words and where the first match lies. The second turns those records
 * into scores under the weights, and the hits are then sorted and cut. Preparing, weighing and
 * ranking must run in that order, since weighing reads the prepared words and scoring reads the
 * weights.
 */
#include "search/word_search.h"

#include <algorithm>
#include <bit>

#include "platform/unicode.h"

namespace zelvane::search {

// `text` must not view `out`, which is emptied before `text` is read.
void lowercase_into(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  size_t at = 0;
  // Plain ASCII a byte at a time, the rest a character at a time.
  for (; at < text.size() && static_cast<unsigned char>(text[at]) < 0x80; ++at) {
    const char c = text[at];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
  }
  while (at < text.size()) {
    const char32_t c = platform::next_code_point(text, at);
    if (c < 0x80)
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    else
      platform::append_lowercase(out, c);
  }
}

std::string lowercase_text(std::string_view text) {
  std::string out;
  lowercase_into(text, out);
  return out;
}

std::string_view value_text_view(const Entry& entry, std::deque<std::string>& repaired) {
  if (is_valid_utf8(*entry.value)) return *entry.value;
  // A deque keeps its elements in place as it grows at the end, so views handed out for earlier
  // entries stay valid; a vector could move the strings.
  return repaired.emplace_back(platform::utf8_lossy(*entry.value));
}

namespace {

// What one candidate's walk found, before the weights are known.
struct Found {
  size_t matches = 0;  // index of its first WordMatch in the shared array
  bool phrase = false;
  std::optional<uint64_t> position;
};

}  // namespace

std::vector<WordHit> find_by_words(const std::vector<WordCandidate>& candidates, std::string_view query,
                                   size_t limit) {
  SearchQuery q = prepare_query(query);
  if (q.words.empty() && q.phrase.empty()) return {};

  const size_t nw = q.words.size();
  std::vector<bool> prefixes;
  for (const auto& w : q.words) prefixes.push_back(matches_prefixes(w));
  const auto level_of = [&](std::string_view word, size_t j) { return match_level(word, q.words[j], prefixes[j]); };

  // One pass per candidate: how it meets each query word, whether the phrase
  // occurs, and where the first match lies.
  std::vector<WordMatch> matches(candidates.size() * nw);
  std::vector<Found> found(candidates.size());
  std::vector<uint64_t> df(nw, 0);
  std::string lowered_key, lowered_value, word;
  for (size_t i = 0; i < candidates.size(); ++i) {
    WordMatch* m = matches.data() + i * nw;
    found[i].matches = i * nw;
    walk_text(candidates[i].key, lowered_key, word, [&](std::string_view w) {
      for (size_t j = 0; j < nw; ++j) m[j].key_level = std::max(m[j].key_level, level_of(w, j));
    });
    walk_text(candidates[i].text, lowered_value, word, [&](std::string_view w) {
      for (size_t j = 0; j < nw; ++j)
        if (const uint64_t level = level_of(w, j)) m[j].value_part = add_value_match(m[j].value_part, level);
    });
    bool any = false;
    for (size_t j = 0; j < nw; ++j)
      if (m[j].key_level > 0 || m[j].value_part > 0) {
        // Counts candidates, not occurrences: a word found in both key and text, or many times
        // over, adds one.
        ++df[j];
        any = true;
      }
    found[i].phrase = nw > 1 && (lowered_key.find(q.phrase) != std::string::npos ||
                                 lowered_value.find(q.phrase) != std::string::npos);
    if (any || found[i].phrase) found[i].position = first_match_position(q, lowered_value);
  }

  weigh_query(q, candidates.size(), df);

  std::vector<WordHit> hits;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const uint64_t score = combine_score(q, matches.data() + found[i].matches, found[i].phrase);
    if (score > 0) hits.push_back(WordHit{std::string(candidates[i].key), score, found[i].position});
  }
  rank_hits(hits, limit);
  return hits;
}

SearchQuery prepare_query(std::string_view query) {
  SearchQuery q;
  // Keeps the first of equal words: "red red car" gives red and car, each weighed once, while the
  // phrase stays "red red car".
  for (auto& w : query_words(query))
    if (std::find(q.words.begin(), q.words.end(), w) == q.words.end()) q.words.push_back(std::move(w));
  q.phrase = lowercase_text(platform::trim_whitespace(query));
  return q;
}

void weigh_query(SearchQuery& query, uint64_t searched, const std::vector<uint64_t>& met) {
  const uint64_t n = std::max<uint64_t>(1, searched);
  uint64_t greatest = 0;
  query.weights.clear();
  for (size_t j = 0; j < query.words.size(); ++j) {
    // Rarer words weigh more: of 1000 entries, a word met in 10 gives 1000 / 10 = 100 and weight
    // 7, one met in all gives weight 1. A word met nowhere counts as met once, which avoids
    // dividing by zero.
    const uint64_t weight = std::bit_width(std::max<uint64_t>(1, n / std::max<uint64_t>(1, met[j])));
    query.weights.push_back(weight);
    greatest = std::max(greatest, weight);
  }
  query.phrase_weight = query.words.empty() ? 1 : greatest;
}

void rank_hits(std::vector<WordHit>& hits, size_t limit) {
  std::sort(hits.begin(), hits.end(), [](const WordHit& a, const WordHit& b) {
    // The key breaks ties, as std::sort does not keep the order of equal scores.
    return a.score != b.score ? a.score > b.score : a.key < b.key;
  });
  if (hits.size() > limit) hits.resize(limit);
}

}  // namespace zelvane::search
