// Word-search scoring: words of a text, match levels, the value cap, the
// phrase bonus, the first-match position and the excerpt window.
#include <gtest/gtest.h>

#include "search/word_score.h"

namespace zelvane::search {
namespace {

// Key and value are split by the same query_words as the query, so case is folded alike on both
// sides. Value words are counted: "auth auth" gives auth a count of 2.
SearchDoc doc_of(const std::string& key, const std::string& value) {
  SearchDoc doc;
  doc.key_text = key;
  doc.value_text = value;
  for (auto& w : query_words(key)) doc.key_words.insert(w);
  for (auto& w : query_words(value)) ++doc.value_words[w];
  return doc;
}

// Every weight is 1, so the expected scores below are plain points; the phrase is the text as
// given, not its lower-cased words.
SearchQuery query_of(const std::string& text) {
  SearchQuery q;
  q.words = query_words(text);
  q.weights.assign(q.words.size(), 1);
  q.phrase = text;
  q.phrase_weight = 1;
  return q;
}

TEST(QueryWords, RunsOfLettersAndNumbersLowerCased) {
  EXPECT_EQ(query_words("Auth-token v2, DB_conn"),
            (std::vector<std::string>{"auth", "token", "v2", "db", "conn"}));
  // The literals are broken before B, b and the like because a hex escape would take those letters
  // as further digits. The dotted capital İ becomes i and the combining dot U+0307, which stays
  // part of the word.
  EXPECT_EQ(query_words("\xc3\x9c" "BER caf\xc3\x89 \xc4\xb0stanbul"),  // ÜBER cafÉ İstanbul
            (std::vector<std::string>{"\xc3\xbc" "ber", "caf\xc3\xa9", "i\xcc\x87stanbul"}));
  EXPECT_EQ(query_words("x\xc2\xaay"), (std::vector<std::string>{"x\xc2\xaay"}));  // ª (below U+00C0) kept
  EXPECT_EQ(query_words("\xe2\x85\xa7 \xd9\xa3"), (std::vector<std::string>{"\xe2\x85\xb7", "\xd9\xa3"}));
  // Repeated words are kept, in the order of the text.
  EXPECT_EQ(query_words("a a"), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(query_words("").empty());
  EXPECT_TRUE(query_words(" -- ... \xe2\x80\xa6").empty());
}

TEST(ScoreEntry, Examples) {
  struct Case {
    const char* name;
    std::string query;
    std::string key;
    std::string value;
    std::optional<uint64_t> score;
  };
  // Points per query word: 8 for an equal key word, 4 for a key word it only starts; in the value,
  // 2 for each equal word and 1 for each prefix match, up to 6. Four times auth would be 8 and is
  // capped to 6. Three letters match by prefix (cfg in cfgfile), two don't. The exact phrase adds
  // 16 when the query has more than one word.
  const Case cases[] = {
      {"key word and capped-free value prefix", "auth", "proj:decision:auth",
       "authentication authentication authentication", 8 + 3},
      {"value part is capped at 6", "auth", "proj:note:x", "auth auth auth auth", 6},
      {"two characters never match by prefix", "db", "proj:note:database", "dbs database", std::nullopt},
      {"two characters match an equal word", "db", "proj:note:db", "db", 8 + 2},
      {"prefix of a key word only", "cfg", "proj:note:cfgfile", "nothing here", 4},
      {"one-word query gets no phrase bonus", "auth", "proj:auth", "", 8},
      {"two-word phrase in the key", "auth flow", "proj:auth flow", "", 8 + 8 + 16},
      {"phrase must occur exactly", "flow auth", "proj:auth flow", "", 8 + 8},
      {"nothing matches", "zebra", "proj:note:x", "horse", std::nullopt},
  };
  for (const auto& c : cases) {
    auto q = query_of(c.query);
    const auto hit = score_entry(q, c.key, doc_of(c.key, c.value));
    // Stops the test on a mismatch, so below a hit always has an expected score to compare with.
    ASSERT_EQ(hit.has_value(), c.score.has_value()) << c.name;
    if (hit) {
      EXPECT_EQ(hit->score, *c.score) << c.name;
      EXPECT_EQ(hit->key, c.key);
    }
  }
}

TEST(ScoreEntry, WeightsAndOnlyWeightedWordsAreScored) {
  SearchQuery q;
  q.words = {"alpha", "beta"};
  q.weights = {3};  // beta has no weight and is not scored
  q.phrase = "alpha beta";
  q.phrase_weight = 5;
  const auto doc = doc_of("k", "alpha beta");
  const auto hit = score_entry(q, "k", doc);
  ASSERT_TRUE(hit.has_value());
  // One equal value word gives 2 * 3 = 6 and the phrase 16 * 5 = 80, together 86; the phrase
  // counts in full although beta has no weight.
  EXPECT_EQ(hit->score, 2u * 3 + 16u * 5);  // key words are {"k"}: key part 0
}

TEST(ScoreEntry, PositionIsTheFirstMatchInCharacters) {
  auto q = query_of("beta");
  auto hit = score_entry(q, "k", doc_of("k", "\xc3\xa9\xc3\xa9 alpha beta"));
  ASSERT_TRUE(hit.has_value());
  // Two é, a blank, the five letters of alpha and a blank come before beta; in bytes it would be
  // 11.
  EXPECT_EQ(hit->position, 9u);  // two 2-byte characters count once each

  // The match counted in the key only: no position in the value.
  hit = score_entry(q, "k:beta", doc_of("k:beta", "nothing"));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->position, std::nullopt);

  // The earliest of the phrase and every word wins; substrings count.
  q = query_of("gamma alphabet");
  hit = score_entry(q, "k", doc_of("k", "alphabet soup gamma"));
  ASSERT_TRUE(hit.has_value());
  // The phrase doesn't occur in this order and gamma starts at 14, so the second query word
  // decides the position.
  EXPECT_EQ(hit->position, 0u);
}

TEST(ScoreEntry, HugeWeightsSaturateInsteadOfWrapping) {
  SearchQuery q;
  q.words = {"x", "y"};
  q.weights = {UINT64_MAX, UINT64_MAX};
  q.phrase = "x y";
  q.phrase_weight = UINT64_MAX;
  const auto hit = score_entry(q, "x", doc_of("x", "x y"));
  ASSERT_TRUE(hit.has_value());
  // The check has to be exact: 8 * UINT64_MAX wraps to 2^64 - 8, which still looks like a huge
  // score.
  EXPECT_EQ(hit->score, UINT64_MAX);
}

// The cycling letters make a window that starts a few characters off differ from the expected
// text, and without white space nothing is collapsed, so offsets stay the same.
std::string repeat_chars(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(ExcerptText, ShortTextsAreWholeWithWhiteSpaceCollapsed) {
  EXPECT_EQ(excerpt_text("  one\n\n two\t three  ", std::nullopt), "one two three");
  const std::string exactly = repeat_chars(200);
  // At exactly 200 characters the text is whole, and the position has no effect.
  EXPECT_EQ(excerpt_text(exactly, 150), exactly);
  EXPECT_EQ(excerpt_text(repeat_chars(150), std::nullopt), repeat_chars(150));
}

TEST(ExcerptText, LongTextsAreCutToAWindowOf200Characters) {
  const std::string text = repeat_chars(1000);
  const std::string ellipsis = "\u2026";
  struct Case {
    std::optional<uint64_t> position;
    size_t begin;
  };
  // The window starts 50 characters before the position, kept between 0 and 1000 - 200 = 800: 600
  // gives 550, 49 gives 0, and 990 gives 800 instead of 940. A position past the end is held at
  // 800 too, and none means the start.
  const Case cases[] = {
      {600, 550}, {10, 0}, {49, 0}, {50, 0}, {60, 10}, {990, 800}, {5000, 800}, {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // An ellipsis marks only a side where text was cut, and comes on top of the 200 characters:
    // begin 0 has one at the end, 800 one at the front, 550 both.
    const std::string want = (c.begin > 0 ? ellipsis : "") + text.substr(c.begin, 200) +
                             (c.begin + 200 < 1000 ? ellipsis : "");
    EXPECT_EQ(excerpt_text(text, c.position), want) << c.position.value_or(0);
  }
  EXPECT_EQ(excerpt_text(repeat_chars(201), std::nullopt), repeat_chars(200) + ellipsis);
}

TEST(ExcerptText, TheWindowCountsCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\xc3\xa9";
  std::string want;
  for (int i = 0; i < 200; ++i) want += "\xc3\xa9";
  // A window of 200 bytes would hold only 100 of these two-byte characters.
  EXPECT_EQ(excerpt_text(text, std::nullopt), want + "\u2026");
}

TEST(HitSummaryJson, OneObjectPerHitWithItsSnippet) {
  const std::vector<WordHit> hits = {{"p:b", 11, 0}, {"p:missing", 3, std::nullopt}};
  const std::vector<std::pair<std::string, std::string>> values = {
      {"p:a", "other"}, {"p:b", "first  value"}, {"p:b", "shadowed"}};
  // Objects follow the order of the hits. Of two values under one key the first is used, and a hit
  // without a value keeps its place with an empty snippet.
  EXPECT_EQ(hit_summary_json(hits, values).dump(),
            R"([{"key":"p:b","score":11,"snippet":"first value"},{"key":"p:missing","score":3,"snippet":""}])");
}

}  // namespace
}  // namespace zelvane::search
