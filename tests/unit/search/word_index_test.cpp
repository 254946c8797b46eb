// The word search from the index gives what the scan of every entry gives
// (find_by_words): same hits, scores, order, positions and count searched,
// over random stores that change between searches.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stop_token>

#include "search/word_index.h"
#include "search/word_search.h"

namespace zelvane::search {
namespace {

// Words in mixed case with the characters that lower-case oddly: ÉTÉ, İstanbul
// (two characters in lower case), STRASSE/straße, µs and xªy (kept as they
// are), ΣΙΣ, Ⅷ (a letter number), ٣ (an Arabic digit).
const std::vector<std::string> kWords = {
    "token",  "Tokens", "tok",   "to",     "t",      "auth",   "AUTH",   "refresh", "the",
    "db",     "conn",   "v2",    "cache",  "cached", "caches", "ca",     "x",       "ab",
    "\xc3\x89T\xc3\x89", "\xc4\xb0stanbul", "STRASSE", "stra\xc3\x9f" "e", "\xc2\xb5s", "x\xc2\xaay",
    "\xce\xa3\xce\x99\xce\xa3", "\xe2\x85\xa7", "\xd9\xa3", "i\xcc\x87", "caf\xc3\xa9",
};
const std::vector<std::string> kGlue = {" ", " ", " ", ", ", "-", "_", ". ", ":", "/", " \xe2\x80\xa6 ", "\xcc\x87"};

std::string random_text(std::mt19937& rng, size_t max_words) {
  std::string text;
  const size_t n = rng() % (max_words + 1);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) text += kGlue[rng() % kGlue.size()];
    text += kWords[rng() % kWords.size()];
  }
  if (rng() % 10 == 0) text += "\xff";  // not UTF-8: searched as its repaired text
  return text;
}

std::string random_key(std::mt19937& rng) {
  static const std::vector<std::string> kProjects = {"app", "app2", "db", "x"};
  return kProjects[rng() % kProjects.size()] + ":" + random_text(rng, 3) + ":" + std::to_string(rng() % 50);
}

std::string random_query(std::mt19937& rng, const Snapshot& snapshot) {
  switch (rng() % 4) {
    case 0: return random_text(rng, 3);
    case 1: {  // the start of a word
      const std::string& w = kWords[rng() % kWords.size()];
      return w.substr(0, 1 + rng() % w.size());
    }
    case 2: {  // a piece of a stored value, cut anywhere
      if (snapshot.empty()) return "token";
      std::string value;
      size_t pick = rng() % snapshot.size();
      snapshot.for_each([&](std::string_view, const EntryRef& e) {
        if (pick-- == 0) value = *e->value;
        return pick != static_cast<size_t>(-1);
      });
      if (value.empty()) return "the";
      const size_t from = rng() % value.size();
      return value.substr(from, 1 + rng() % 20);
    }
    default: {
      static const std::vector<std::string> kOdd = {"", "   ", "---", "\xe2\x80\xa6", "a b", "oken ca", "en-t",
                                                    "th token", "o b", "\xcc\x87st", "nothing here"};
      return kOdd[rng() % kOdd.size()];
    }
  }
}

WordSearch by_scan(const Snapshot& snapshot, std::string_view query, std::string_view prefix, size_t limit) {
  const auto entries = collect_prefix_entries(snapshot, prefix);
  std::deque<std::string> repaired;
  std::vector<WordCandidate> candidates;
  for (const auto& [key, entry] : entries) candidates.push_back({key, value_text_view(*entry, repaired)});
  return WordSearch{find_by_words(candidates, query, limit), entries.size()};
}

void expect_same(const WordSearch& got, const WordSearch& want, const std::string& context) {
  ASSERT_EQ(got.searched, want.searched) << context;
  ASSERT_EQ(got.hits.size(), want.hits.size()) << context;
  for (size_t i = 0; i < got.hits.size(); ++i) {
    EXPECT_EQ(got.hits[i].key, want.hits[i].key) << context << " #" << i;
    EXPECT_EQ(got.hits[i].score, want.hits[i].score) << context << " #" << i;
    EXPECT_EQ(got.hits[i].position, want.hits[i].position) << context << " #" << i;
  }
}

TEST(WordIndex, FindsWhatTheScanFindsAsTheStoreChanges) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::mt19937 rng(seed);
    Snapshot snapshot;
    WordIndex kept;  // brought forward from round to round
    for (int round = 0; round < 12; ++round) {
      const int changes = round == 0 ? 150 : static_cast<int>(rng() % 40);
      for (int c = 0; c < changes; ++c) {
        if (!snapshot.empty() && rng() % 4 == 0) {
          snapshot = snapshot.erase(collect_keys(snapshot)[rng() % snapshot.size()]);
          continue;
        }
        Entry entry;
        entry.value = std::make_shared<const std::string>(random_text(rng, 12));
        snapshot = snapshot.insert(random_key(rng), std::make_shared<const Entry>(std::move(entry)));
      }
      kept.update(snapshot);
      WordIndex fresh;
      fresh.update(snapshot);
      for (int n = 0; n < 40; ++n) {
        const std::string query = random_query(rng, snapshot);
        static const std::vector<std::string> kPrefixes = {"", "", "app", "app:", "db:", "x:t", "none"};
        const std::string& prefix = kPrefixes[rng() % kPrefixes.size()];
        const size_t limit = rng() % 3 == 0 ? size_t{3} : kNoLimit;
        const std::string context = "seed " + std::to_string(seed) + " round " + std::to_string(round) +
                                    " query '" + query + "' prefix '" + prefix + "'";
        const WordSearch want = by_scan(snapshot, query, prefix, limit);
        expect_same(kept.find(query, prefix, limit), want, context + " (kept)");
        expect_same(fresh.find(query, prefix, limit), want, context + " (fresh)");
      }
    }
  }
}

// The search stops scoring once no entry left can reach the hits returned:
// a store where one word is rare and one common, with many equal scores, the
// phrase in a few entries, and limits that cut inside a tie, at the number of
// hits, and beyond it.
TEST(WordIndex, StopsScoringWithTheScansHitsAtEveryLimit) {
  std::mt19937 rng(7);
  static const std::vector<std::string> kFill = {"alpha", "beta", "gamma", "delta", "retry", "retries"};
  Snapshot snapshot;
  for (int i = 0; i < 400; ++i) {
    std::string value = "note " + std::to_string(i % 7);
    for (int w = 0; w < 6; ++w) value += " " + kFill[rng() % kFill.size()];
    if (i % 25 == 3) value += " checksum";
    if (i % 60 == 5) value += " checksum retries";
    if (i % 90 == 11) value = "Checksum checksum checksum retries retries retries";
    Entry entry;
    entry.value = std::make_shared<const std::string>(value);
    const std::string key = (i % 3 == 0 ? "a:" : "b:") + std::string(i % 50 == 0 ? "retries:" : "") + std::to_string(i);
    snapshot = snapshot.insert(key, std::make_shared<const Entry>(std::move(entry)));
  }
  WordIndex index;
  index.update(snapshot);
  for (const std::string query : {"checksum retries", "retries checksum", "retries", "checksum", "retr check",
                                  "note retries", "gamma delta beta", "retries retries", "checksum nothing"}) {
    for (const std::string prefix : {"", "a:", "b:retries"}) {
      for (const size_t limit : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{10}, size_t{50}, size_t{399},
                                 size_t{400}, size_t{1000}, kNoLimit}) {
        const std::string context = "query '" + query + "' prefix '" + prefix + "' limit " + std::to_string(limit);
        expect_same(index.find(query, prefix, limit), by_scan(snapshot, query, prefix, limit), context);
      }
    }
  }
}

// Equal scores are ranked by key, whether the entries were numbered in key
// order (a store indexed at once, or keys added above every other) or added
// out of it since (keys in between, values changed, keys removed), before and
// after the index numbers them again; limits cut inside the ties.
TEST(WordIndex, RanksTiesByKeyAsEntriesComeAndGo) {
  std::mt19937 rng(11);
  static const std::vector<std::string> kValues = {"checksum", "checksum", "retries", "checksum retries",
                                                   "note", "checksum checksum", "Checksum: retries later"};
  const auto put = [&](const Snapshot& s, const std::string& key) {
    Entry entry;
    entry.value = std::make_shared<const std::string>(kValues[rng() % kValues.size()]);
    return s.insert(key, std::make_shared<const Entry>(std::move(entry)));
  };
  Snapshot snapshot;
  for (int i = 0; i < 300; ++i) snapshot = put(snapshot, "n:" + std::to_string(i * 3));
  WordIndex index;
  int last = 0;
  for (int round = 0; round < 16; ++round) {
    if (round > 0) {
      const int changes = static_cast<int>(rng() % (round % 3 == 0 ? 120 : 20)) + 1;
      for (int c = 0; c < changes; ++c) {
        switch (rng() % 4) {
          case 0: snapshot = put(snapshot, "n:" + std::to_string(rng() % 900)); break;  // between, or a new value
          case 1: snapshot = put(snapshot, "z:" + std::to_string(100000 + ++last)); break;  // above every key
          default:
            if (!snapshot.empty()) snapshot = snapshot.erase(collect_keys(snapshot)[rng() % snapshot.size()]);
        }
      }
    }
    index.update(snapshot);
    for (const std::string query : {"checksum", "retries", "checksum retries", "check", "retries checksum"}) {
      for (const std::string prefix : {"", "n:1", "z:"}) {
        for (const size_t limit : {size_t{1}, size_t{2}, size_t{5}, size_t{10}, size_t{40}, kNoLimit}) {
          const std::string context = "round " + std::to_string(round) + " query '" + query + "' prefix '" +
                                      prefix + "' limit " + std::to_string(limit);
          expect_same(index.find(query, prefix, limit), by_scan(snapshot, query, prefix, limit), context);
        }
      }
    }
  }
}

// A big store, made once for the tests below: 20,000 entries, half of them
// notes in common words (a few with the phrase "checksum retries"), half runs
// of short random words (tens of thousands of distinct words, most in few
// entries), some with the words whose lower case is odd.
struct BigStore {
  Snapshot snapshot;
  std::vector<std::string> rare;  // a word of each hundredth random entry
};

std::string random_letters(std::mt19937& rng, size_t n, size_t letters) {
  std::string w;
  for (size_t i = 0; i < n; ++i) w.push_back(static_cast<char>('a' + rng() % letters));
  return w;
}

Snapshot put_text(const Snapshot& s, const std::string& key, std::string value) {
  Entry entry;
  entry.value = std::make_shared<const std::string>(std::move(value));
  return s.insert(key, std::make_shared<const Entry>(std::move(entry)));
}

const BigStore& big_store() {
  static const BigStore* store = [] {
    static const std::vector<std::string> kNote = {"the", "release", "plan", "checksum", "retries", "cache",
                                                   "deploy", "token", "refresh", "is", "on", "main", "review"};
    auto* made = new BigStore;
    std::mt19937 rng(2026);
    for (int i = 0; i < 20000; ++i) {
      std::string value;
      char key[32];
      if (i % 2 == 0) {
        std::snprintf(key, sizeof key, "n:%05d", i);
        for (int w = 0; w < 12; ++w) value += (w ? " " : "") + kNote[rng() % kNote.size()];
        if (i % 97 == 0) value += " checksum retries";
      } else {
        std::snprintf(key, sizeof key, "w:%05d", i);
        for (int w = 0; w < 30; ++w) value += (w ? " " : "") + random_letters(rng, 4 + rng() % 3, 12);
        if (i % 201 == 1) value += " " + kWords[rng() % kWords.size()];
        if (i % 100 == 1) made->rare.push_back(value.substr(0, value.find(' ')));
      }
      made->snapshot = put_text(made->snapshot, key, std::move(value));
    }
    return made;
  }();
  return *store;
}

std::vector<std::string> big_queries(const BigStore& big) {
  std::vector<std::string> queries = {"checksum retries", "checksum", "retries checksum", "ksum retries",
                                      "release plan review", "abc", "abcd efgh", "tok", "\xc3\xa9t\xc3\xa9",
                                      "nothing here at all"};
  for (size_t i = 0; i < big.rare.size(); i += 50) {
    queries.push_back(big.rare[i]);
    queries.push_back(big.rare[i].substr(0, 3));
    queries.push_back(big.rare[i] + " " + big.rare[(i + 1) % big.rare.size()]);
  }
  return queries;
}

void expect_big_same(const WordIndex& index, const Snapshot& snapshot, const std::vector<std::string>& queries,
                     const std::string& context) {
  for (const std::string& query : queries) {
    for (const std::string prefix : {"", "w:", "n:01"}) {
      // The scan's hits at a limit are the first of its whole ranking.
      const WordSearch all = by_scan(snapshot, query, prefix, kNoLimit);
      for (const size_t limit : {size_t{1}, size_t{10}, size_t{200}}) {
        WordSearch want = all;
        if (want.hits.size() > limit) want.hits.resize(limit);
        expect_same(index.find(query, prefix, limit), want,
                    context + " query '" + query + "' prefix '" + prefix + "' limit " + std::to_string(limit));
      }
    }
  }
}

TEST(WordIndex, FindsWhatTheScanFindsInABigStoreBuiltAtOnceAndChanged) {
  const BigStore& big = big_store();
  const std::vector<std::string> queries = big_queries(big);
  WordIndex built;
  ASSERT_TRUE(built.build(big.snapshot, std::stop_token{}));
  expect_big_same(built, big.snapshot, queries, "built");

  // Then a change large enough to order the words again: entries removed,
  // values changed and written again unchanged, new keys with new words.
  std::mt19937 rng(9);
  Snapshot changed = big.snapshot;
  const std::vector<std::string> keys = collect_keys(changed);
  for (size_t i = 0; i < keys.size(); i += 7) changed = changed.erase(keys[i]);
  for (size_t i = 3; i < keys.size(); i += 11) {
    const EntryRef* was = changed.find(keys[i]);
    if (was) changed = put_text(changed, keys[i], i % 2 ? *(*was)->value : *(*was)->value + " checksum retries");
  }
  for (int i = 0; i < 3000; ++i) {
    std::string value = "checksum";
    for (int w = 0; w < 8; ++w) value += " " + random_letters(rng, 5, 26);
    changed = put_text(changed, "m:" + std::to_string(rng()), std::move(value));
  }
  built.update(changed);
  expect_big_same(built, changed, queries, "changed");
}

TEST(FindWords, AnswersABigBranchByTheScanWhileItsIndexIsBuilt) {
  const BigStore& big = big_store();
  for (const bool wait : {false, true}) {
    WordIndexes indexes;  // destroyed while building, the first time round
    for (int call = 0; call < (wait ? 4 : 1); ++call) {
      for (const std::string& query : {std::string("checksum retries"), big.rare[3]}) {
        const std::string context = "call " + std::to_string(call) + " query '" + query + "'";
        expect_same(find_words(indexes, "main", big.snapshot, query, "", 10), by_scan(big.snapshot, query, "", 10),
                    context);
      }
    }
  }
}

TEST(FindWords, KeepsEachBranchsIndexApart) {
  const auto put = [](const Snapshot& s, std::string key, std::string value) {
    Entry entry;
    entry.value = std::make_shared<const std::string>(std::move(value));
    return s.insert(key, std::make_shared<const Entry>(std::move(entry)));
  };
  const Snapshot main = put(put({}, "a:1", "the red fox"), "a:2", "a blue fox");
  const Snapshot fork = put(main, "a:3", "red red wine");
  WordIndexes indexes;
  for (int i = 0; i < 6; ++i) {  // more branches than are kept, searched in turn
    const std::string other = "other-" + std::to_string(i);
    EXPECT_EQ(find_words(indexes, other, fork, "red", "", kNoLimit).hits.size(), 2u);
    const WordSearch on_main = find_words(indexes, "main", main, "red", "", kNoLimit);
    ASSERT_EQ(on_main.hits.size(), 1u);
    EXPECT_EQ(on_main.hits[0].key, "a:1");
    EXPECT_EQ(on_main.searched, 2u);
  }
  // The branch moved back: the index follows it.
  EXPECT_EQ(find_words(indexes, "other-5", main, "wine", "", kNoLimit).hits.size(), 0u);
}

}  // namespace
}  // namespace zelvane::search
