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

// One walk over a text: its lower-cased form (as lowercase_text gives it) into
// `lowered`, and each of its words (as query_words gives them) to `on_word`.
// Both buffers are the caller's, reused from text to text.
template <typename OnWord>
void walk_text(std::string_view text, std::string& lowered, std::string& word, OnWord&& on_word) {
  lowered.clear();
  word.clear();
  for (size_t at = 0; at < text.size();) {
    const char32_t c = platform::next_code_point(text, at);
    if (c < 0x80) {
      const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      lowered.push_back(lower);
      if (platform::is_alphanumeric(c)) {
        word.push_back(lower);
        continue;
      }
    } else {
      const size_t from = lowered.size();
      platform::append_lowercase(lowered, c);
      if (platform::is_alphanumeric(c)) {
        // Words keep the characters below U+00C0 as they are.
        if (c >= 0xC0) word.append(lowered, from, lowered.size() - from);
        else append_utf8(word, c);
        continue;
      }
    }
    if (!word.empty()) {
      on_word(std::string_view(word));
      word.clear();
    }
  }
  if (!word.empty()) on_word(std::string_view(word));
}

// What one candidate's walk found, before the weights are known.
struct Found {
  size_t matches = 0;  // index of its first WordMatch in the shared array
  bool phrase = false;
  std::optional<uint64_t> position;
};

}  // namespace

std::vector<WordHit> find_by_words(const std::vector<WordCandidate>& candidates, std::string_view query,
                                   size_t limit) {
  SearchQuery q;
  for (auto& w : query_words(query))
    if (std::find(q.words.begin(), q.words.end(), w) == q.words.end()) q.words.push_back(std::move(w));
  q.phrase = lowercase_text(platform::trim_whitespace(query));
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
        ++df[j];
        any = true;
      }
    found[i].phrase = nw > 1 && (lowered_key.find(q.phrase) != std::string::npos ||
                                 lowered_value.find(q.phrase) != std::string::npos);
    if (any || found[i].phrase) found[i].position = first_match_position(q, lowered_value);
  }

  const uint64_t n = std::max<uint64_t>(1, candidates.size());
  uint64_t greatest = 0;
  for (size_t j = 0; j < nw; ++j) {
    const uint64_t weight = std::bit_width(std::max<uint64_t>(1, n / std::max<uint64_t>(1, df[j])));
    q.weights.push_back(weight);
    greatest = std::max(greatest, weight);
  }
  q.phrase_weight = q.words.empty() ? 1 : greatest;

  std::vector<WordHit> hits;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const uint64_t score = combine_score(q, matches.data() + found[i].matches, found[i].phrase);
    if (score > 0) hits.push_back(WordHit{std::string(candidates[i].key), score, found[i].position});
  }
  std::sort(hits.begin(), hits.end(), [](const WordHit& a, const WordHit& b) {
    return a.score != b.score ? a.score > b.score : a.key < b.key;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace zelvane::tools
