// The word search of memory: ranks (key, text) candidates against a short
// query in plain words (find_by_words), over the scoring of word_score.h.
// Pure: it reads no store and keeps nothing between calls. Any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/word_score.h"

namespace zelvane::tools {

// One candidate: its key and its text (the value, lossily decoded).
struct WordCandidate {
  std::string_view key;
  std::string_view text;
};

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// The candidates that match, best first (score, then key bytes), at most
// `limit` of them.
std::vector<WordHit> find_by_words(const std::vector<WordCandidate>& candidates, std::string_view query,
                                   size_t limit);

// The text under the full Unicode lower-case mapping.
std::string lowercase_text(std::string_view text);

}  // namespace zelvane::tools
