// Word-search scoring: match levels, the capped value part, the phrase bonus
// and the excerpt window.
#include "search/word_score.h"

#include <algorithm>
#include <limits>

#include "platform/unicode.h"
#include "zelvane/utf8.h"

namespace zelvane::search {
namespace {

// Turns a query and an entry's words into a whole-number score, and a value's text into the short
// excerpt shown with a hit. Query words come out lower-cased, their matches in key and value are
// gathered as one WordMatch each, and combine_score weighs those into one number. score_entry
// fills the matches from an entry's sorted words, while WordIndex fills them from its lists
// through match_level and add_value_match, so both ways have to keep the same arithmetic. The
// match position, counted in characters, later places the excerpt's window.
constexpr uint64_t kValuePartCap = 6;
// An equal word in the key gives 4 * 2 = 8, above the 6 a value can reach; one only begun by the
// query word gives 4.
constexpr uint64_t kKeyFactor = 4;
// A word gives at most 8 + 6 = 14 before its weight, so at equal weights the phrase counts for
// more than any single word.
constexpr uint64_t kPhraseFactor = 16;
constexpr size_t kPrefixMinChars = 3;
constexpr size_t kExcerptLead = 50;  // characters kept before a match well inside the text

// Tested before adding, since a sum that wrapped round would rank a very high score near the
// bottom.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
  return a * b;
}

// Calls f(word, level) for every word of the sorted container that q matches
// (level 2: equal; level 1: q has 3 characters or more and begins the word).
template <typename Sorted, typename F>
void for_each_match(const Sorted& words, const std::string& q, bool prefixes, F&& f) {
  auto key_of = [](const auto& item) -> const std::string& {
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, std::string>) return item;
    else return item.first;
  };
  // In sorted order the words beginning with q stand together from lower_bound on, q itself first,
  // so the first word without that beginning ends the walk.
  for (auto it = words.lower_bound(q); it != words.end(); ++it) {
    const std::string& w = key_of(*it);
    if (!w.starts_with(q)) break;
    if (w.size() == q.size()) f(*it, 2);
    else if (prefixes) f(*it, 1);
    else break;  // no longer word can be equal to q
  }
}

// Byte offset of the first whole-code-point boundary count.
uint64_t chars_before(std::string_view text, size_t offset) {
  return platform::code_point_count(text.substr(0, offset));
}

}  // namespace

std::vector<std::string> query_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = platform::next_code_point(text, at);
    if (!platform::is_alphanumeric(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (c < 0x80) {
      current.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    } else if (c >= 0xC0) {
      platform::append_lowercase(current, c);
    } else {
      // Characters from 0x80 to 0xBF have no other lower case, so they are copied as they are.
      append_utf8(current, c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Counted in characters, not bytes: "éa" takes three bytes but is two characters, so it matches
// equal words only.
bool matches_prefixes(std::string_view query_word) {
  return platform::code_point_count(query_word) >= kPrefixMinChars;
}

uint64_t match_level(std::string_view word, std::string_view query_word, bool prefixes) {
  if (!word.starts_with(query_word)) return 0;
  if (word.size() == query_word.size()) return 2;
  return prefixes ? 1 : 0;
}

// The index stops counting a word at kCountCap (6), which loses nothing while this cap is no
// higher: six matches at level 1 already fill it.
uint64_t add_value_match(uint64_t part, uint64_t level) {
  return std::min(kValuePartCap, saturating_add(part, level));
}

// With key level 2, value part 3 and weight 10, a word adds (4 * 2 + 3) * 10 = 110. `matches` must
// hold an element for each weighted word.
uint64_t combine_score(const SearchQuery& query, const WordMatch* matches, bool phrase_found) {
  uint64_t score = 0;
  const size_t scored = std::min(query.words.size(), query.weights.size());
  for (size_t j = 0; j < scored; ++j) {
    const uint64_t key_part = kKeyFactor * matches[j].key_level;
    score = saturating_add(score, saturating_mul(key_part + matches[j].value_part, query.weights[j]));
  }
  // WordIndex::find looks for phrase candidates under the same condition of more than one word;
  // the two must change together.
  if (query.words.size() > 1 && phrase_found)
    score = saturating_add(score, saturating_mul(kPhraseFactor, query.phrase_weight));
  return score;
}

// Plain text search, so a pattern inside a longer word sets the position too, though it adds no
// score.
std::optional<uint64_t> first_match_position(const SearchQuery& query, std::string_view value_text) {
  std::optional<size_t> first = std::nullopt;
  const auto consider = [&](std::string_view pattern) {
    const size_t at = value_text.find(pattern);
    if (at != std::string_view::npos && (!first || at < *first)) first = at;
  };
  consider(query.phrase);
  for (const auto& word : query.words) consider(word);
  if (!first) return std::nullopt;
  return chars_before(value_text, *first);
}

std::optional<WordHit> score_entry(const SearchQuery& query, std::string_view key, const SearchDoc& doc) {
  const size_t scored = std::min(query.words.size(), query.weights.size());
  std::vector<WordMatch> matches(scored);
  for (size_t j = 0; j < scored; ++j) {
    const std::string& q = query.words[j];
    const bool prefixes = matches_prefixes(q);
    for_each_match(doc.key_words, q, prefixes,
                   [&](const auto&, uint64_t level) { matches[j].key_level = std::max(matches[j].key_level, level); });
    for_each_match(doc.value_words, q, prefixes, [&](const auto& item, uint64_t level) {
      // An equal word occurring twice gives 2 * 2 = 4; another, only begun by q and occurring
      // three times, brings 7, cut to 6.
      matches[j].value_part = std::min(kValuePartCap, saturating_add(matches[j].value_part, saturating_mul(level, item.second)));
    });
  }
  const bool phrase_found = query.words.size() > 1 && (doc.key_text.find(query.phrase) != std::string::npos ||
                                                       doc.value_text.find(query.phrase) != std::string::npos);
  const uint64_t score = combine_score(query, matches.data(), phrase_found);
  if (score == 0) return std::nullopt;
  return WordHit{std::string(key), score, first_match_position(query, doc.value_text)};
}

std::string excerpt_text(std::string_view text, std::optional<uint64_t> position) {
  std::string joined;
  for (const auto piece : platform::split_whitespace(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  // Byte offset of every character, so the window can be cut in characters.
  std::vector<size_t> starts;
  for (size_t at = 0; at < joined.size();) {
    starts.push_back(at);
    platform::next_code_point(joined, at);
  }
  const uint64_t length = starts.size();
  if (length <= kExcerptChars) return joined;

  uint64_t end = kExcerptChars;
  if (position) {
    // Joining the whitespace can leave fewer characters than the position counted, hence the
    // clamp.
    const uint64_t m = std::min<uint64_t>(*position, length);
    // A match at 80 in a long text ends the window at kExcerptChars + 30, so it begins at 30, 50
    // characters before the match.
    end = std::min<uint64_t>(length, m < kExcerptLead ? kExcerptChars : m + (kExcerptChars - kExcerptLead));
  }
  const uint64_t begin = end - kExcerptChars;
  const size_t from = starts[begin];
  // `starts` has no element for the end of the text, so a window reaching it takes the byte size.
  const size_t to = end < length ? starts[end] : joined.size();
  std::string out;
  if (begin > 0) out += "\u2026";
  out.append(joined, from, to - from);
  if (end < length) out += "\u2026";
  return out;
}

nlohmann::ordered_json hit_summary_json(const std::vector<WordHit>& hits,
                                        const std::vector<std::pair<std::string, std::string>>& values) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& hit : hits) {
    // Stays empty when no pair has the hit's key, which gives an empty snippet.
    std::string_view value;
    for (const auto& [key, text] : values) {
      if (key == hit.key) {
        value = text;
        break;
      }
    }
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["key"] = hit.key;
    item["score"] = hit.score;
    item["snippet"] = excerpt_text(value, hit.position);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace zelvane::search
