// Scoring of the word search: the words of a text, the score of one entry
// against a prepared query, the excerpt shown beside a hit, and the hits as
// the Brain's summary lists them. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvane::search {

// Prepared once per search by the caller.
struct SearchQuery {
  std::vector<std::string> words;  // lower case
  std::vector<uint64_t> weights;   // one per word; only min(words, weights) words are scored
  std::string phrase;              // the whole query as searched
  uint64_t phrase_weight = 0;
};

// Prepared once per entry by the caller; the scorer splits no text itself.
struct SearchDoc {
  std::string key_text;
  std::string value_text;
  std::set<std::string> key_words;
  std::map<std::string, uint64_t> value_words;  // word -> number of occurrences
};

struct WordHit {
  std::string key;
  uint64_t score = 0;               // above zero
  std::optional<uint64_t> position;  // characters before the first match in value_text
};

inline constexpr size_t kExcerptChars = 200;

// The words of a text in order, duplicates kept, lower-cased: maximal runs of
// letters and numbers.
std::vector<std::string> query_words(std::string_view text);

// Nothing when the entry does not match at all.
std::optional<WordHit> score_entry(const SearchQuery& query, std::string_view key, const SearchDoc& doc);

// The pieces of score_entry, for a caller that walks an entry's words itself
// rather than preparing a SearchDoc.
//
// Whether a query word also matches the words it begins (3 characters or more).
bool matches_prefixes(std::string_view query_word);
// How one word of a text meets a query word: 2 equal, 1 a longer word the
// query word begins (only when `prefixes`), 0 no match.
uint64_t match_level(std::string_view word, std::string_view query_word, bool prefixes);
// How an entry met one query word: the best level among its key's words, and
// the value part (levels of all the value's words summed, capped at 6).
struct WordMatch {
  uint64_t key_level = 0;
  uint64_t value_part = 0;
};
// `part` with one more value word met at `level`.
uint64_t add_value_match(uint64_t part, uint64_t level);
// The score of an entry: `matches` holds one WordMatch per scored query word
// (min(words, weights) of them); `phrase_found` says whether the phrase occurs
// in the lower-cased key or value.
uint64_t combine_score(const SearchQuery& query, const WordMatch* matches, bool phrase_found);
// Characters before the first occurrence of the phrase or any query word in
// the lower-cased value; nothing when none occurs.
std::optional<uint64_t> first_match_position(const SearchQuery& query, std::string_view value_text);

// The text with its white space collapsed, cut to a window of 200 characters
// around `position` (characters), with "…" where it was cut.
std::string excerpt_text(std::string_view text, std::optional<uint64_t> position);

// One {"key", "score", "snippet"} object per hit, in the hits' order;
// `values` pairs each key with its value text (the first equal key counts).
nlohmann::ordered_json hit_summary_json(const std::vector<WordHit>& hits,
                                        const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace zelvane::search
