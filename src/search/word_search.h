// The word search of memory: ranks (key, text) candidates against a short
// query in plain words (find_by_words), over the scoring of word_score.h.
// Pure: it reads no store and keeps nothing between calls. Any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unicode.h"
#include "search/word_score.h"
#include "zelvane/entry.h"
#include "zelvane/utf8.h"

namespace zelvane::search {

// One candidate: its key and its text (the value, lossily decoded).
struct WordCandidate {
  std::string_view key;
  std::string_view text;
};

// The entry's value as the text of a candidate: the stored bytes themselves
// when they are valid UTF-8; otherwise the text with U+FFFD for what is not,
// kept in `repaired` (it must outlive the view).
std::string_view value_text_view(const Entry& entry, std::deque<std::string>& repaired);

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// The candidates that match, best first (score, then key bytes), at most
// `limit` of them.
std::vector<WordHit> find_by_words(const std::vector<WordCandidate>& candidates, std::string_view query,
                                   size_t limit);

// The pieces find_by_words is made of, for a search that finds its candidates
// another way (word_index.h).
//
// The query's distinct words and its phrase, without weights.
SearchQuery prepare_query(std::string_view query);
// Gives each query word its weight from how many of the `searched` entries it
// met (`met`, one count per word), and the phrase its weight.
void weigh_query(SearchQuery& query, uint64_t searched, const std::vector<uint64_t>& met);
// Puts the hits best first (score, then key bytes) and keeps the first `limit`.
void rank_hits(std::vector<WordHit>& hits, size_t limit);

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

// The text under the full Unicode lower-case mapping.
std::string lowercase_text(std::string_view text);
// The same into `out` (its old content replaced), for a caller that reuses
// one buffer from text to text.
void lowercase_into(std::string_view text, std::string& out);

}  // namespace zelvane::search
