// The word search over many candidates gives exactly what scoring each entry
// from its prepared SearchDoc gives: same hits, scores, ties and positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "platform/unicode.h"
#include "search/word_search.h"

namespace zelvane::search {
namespace {

// The search written the plain way: every entry split into word containers,
// then scored by score_entry.
std::vector<WordHit> by_docs(const std::vector<WordCandidate>& candidates, std::string_view query, size_t limit) {
  // Repeated query words are dropped and the first place of each is kept, so `a a b` is scored as
  // a, b with one weight each instead of counting a twice.
  SearchQuery q;
  for (auto& w : query_words(query))
    if (std::find(q.words.begin(), q.words.end(), w) == q.words.end()) q.words.push_back(std::move(w));
  q.phrase = lowercase_text(platform::trim_whitespace(query));
  // Only a query with neither words nor phrase ends here. One that has a phrase but no words goes
  // on and can still be scored by the phrase.
  if (q.words.empty() && q.phrase.empty()) return {};
  std::vector<SearchDoc> docs;
  for (const auto& c : candidates) {
    SearchDoc doc;
    doc.key_text = lowercase_text(c.key);
    doc.value_text = lowercase_text(c.text);
    for (auto& w : query_words(c.key)) doc.key_words.insert(std::move(w));
    // Words of the text are counted, while words of the key are only recorded as present.
    for (auto& w : query_words(c.text)) ++doc.value_words[std::move(w)];
    docs.push_back(std::move(doc));
  }
  // Key words are plain strings and text words are the first half of a map pair, so the inner
  // lambda picks the right one at compile time and returns a reference, without copying.
  const auto matches = [](const auto& words, const std::string& w, bool prefixes) {
    for (const auto& item : words) {
      const std::string& word = [&]() -> const std::string& {
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, std::string>) return item;
        else return item.first;
      }();
      if (word == w || (prefixes && word.starts_with(w))) return true;
    }
    return false;
  };
  const uint64_t n = std::max<uint64_t>(1, docs.size());
  uint64_t greatest = 0;
  for (const auto& w : q.words) {
    // Length is taken in code points, so a two-letter word in a multi-byte script stays an exact
    // match. `tok` finds `token`, but `to` finds only the word `to`.
    const bool prefixes = platform::code_point_count(w) >= 3;
    uint64_t df = 0;
    for (const auto& d : docs)
      if (matches(d.key_words, w, prefixes) || matches(d.value_words, w, prefixes)) ++df;
    // Rarer words weigh more. With the 12 entries below, a word in 3 of them gets bit_width(12 /
    // 3) = 3, one in all 12 gets 1, and one in none is treated as df 1 and gets bit_width(12) = 4.
    // The inner max avoids a division by zero.
    const uint64_t weight = std::bit_width(std::max<uint64_t>(1, n / std::max<uint64_t>(1, df)));
    // Weights are pushed in the order of q.words, so the two lists pair up by index.
    q.weights.push_back(weight);
    greatest = std::max(greatest, weight);
  }
  q.phrase_weight = q.words.empty() ? 1 : greatest;
  std::vector<WordHit> hits;
  for (size_t i = 0; i < docs.size(); ++i)
    if (auto hit = score_entry(q, candidates[i].key, docs[i])) hits.push_back(std::move(*hit));
  // Equal scores fall back to the key. The two `dup` entries tie on both, but their contents are
  // equal too, so their order cannot show in the comparison.
  std::sort(hits.begin(), hits.end(), [](const WordHit& a, const WordHit& b) {
    return a.score != b.score ? a.score > b.score : a.key < b.key;
  });
  // The cut comes after the sort, so the best hits are the ones kept.
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

TEST(FindByWords, SameAsScoringPreparedDocs) {
  // Some literals are split after a hex escape because the escape would otherwise take in
  // following letters that are hex digits, such as the B and E of BER.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"auth:token", "The Auth token expires; refresh the AUTH token hourly."},
      {"Auth/Tokens", "tokens tokens tokens tokens tokens tokens tokens"},
      {"db:conn", "DB_conn pool size 10, v2 of the db connector"},
      {"caf\xc3\xa9", "\xc3\x9c" "BER caf\xc3\x89 \xc4\xb0stanbul \xce\xa3\xce\x99\xce\xa3"},  // ÜBER cafÉ İstanbul ΣΙΣ
      {"ordinal", "x\xc2\xaay \xe2\x85\xa7 \xd9\xa3 \xc2\xb5s"},  // xªy Ⅷ ٣ µs
      {"bad-bytes", "ab\xff" "cd \xe2\x82 token\xc0\xaf" "end"},
      {"phrase", "say refresh-the token, then wait"},
      {"punct", "-- ... \xe2\x80\xa6 !!"},
      {"", "empty key, token here"},
      {"dup", "a a a b b tok to t"},
      {"dup", "a a a b b tok to t"},
      {"long", std::string(300, 'x') + " refresh THE token " + std::string(50, 'y')},
  };
  std::vector<WordCandidate> candidates;
  for (const auto& [key, text] : entries) candidates.push_back({key, text});

  const std::vector<std::string> queries = {
      "token", "TOKEN", "tok", "to", "t", "auth token", "refresh the token", "refresh-the token", "  token  ",
      "caf\xc3\xa9", "CAF\xc3\x89", "\xc3\xbc" "ber", "i\xcc\x87stanbul", "\xcf\x83\xce\xb9\xcf\x83",
      "x\xc2\xaay", "\xe2\x85\xb7", "\xd9\xa3", "\xc2\xb5s", "ab", "cd", "token end", "a a b", "a", "b a",
      "db_conn", "v2", "---", "", "   ", "\xe2\x80\xa6", "zzz", "nothing matches here", "tokens token",
  };
  for (const auto& query : queries) {
    for (const size_t limit : {kNoLimit, size_t{3}, size_t{1}}) {
      const auto got = find_by_words(candidates, query, limit);
      const auto want = by_docs(candidates, query, limit);
      // A size mismatch stops the test here, since the loop below indexes both lists by the same
      // i.
      ASSERT_EQ(got.size(), want.size()) << query;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].key, want[i].key) << query << " #" << i;
        EXPECT_EQ(got[i].score, want[i].score) << query << " #" << i;
        EXPECT_EQ(got[i].position, want[i].position) << query << " #" << i;
      }
    }
  }
  EXPECT_TRUE(find_by_words({}, "token", kNoLimit).empty());
}

}  // namespace
}  // namespace zelvane::search
