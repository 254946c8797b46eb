/*
 * Checks the flags raised on a project's entries: near-identical keys with the same value,
 * decisions that differ between branches, and facts that disagree over the same sources. The small
 * helpers write signed or sourced entries into a fresh store, and the tests then call the key
 * test, the sibling and conflict lookups, or the full scan. Two tests compare the code with a
 * slower, plainer computation of the same answer. Others cover reusing a kept scan and the limits
 * on group size and flag count.
 */
#include "upkeep/flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zelvane::upkeep {
namespace {

// Writer and sources travel as entry metadata, the sources as JSON text. Leaving one out omits its
// metadata key altogether, which is how the tests make an unsigned entry.
PutRequest by(std::string value, std::optional<std::string> writer, std::optional<std::string> sources = {}) {
  PutRequest r{std::move(value)};
  if (writer) r.meta["zelvane.by"] = *writer;
  if (sources) r.meta["zelvane.sources"] = *sources;
  return r;
}

// A failed ASSERT returns from this helper alone, so the test is marked as failed but runs on.
void put(BranchStore& s, std::string_view branch, std::string_view key, PutRequest r) {
  ASSERT_TRUE(store_put(s, branch, key, r).ok());
}

TEST(Flags, NearIdenticalKeys) {
  struct Case {
    std::string a, b;
    bool near;
  };
  // Case, separators and a final "s" are ignored, so "s" matches an empty segment. Two different
  // numbers are never near, and neither is a key to itself. Short words get no spelling tolerance:
  // "cat" and "cut" are one edit apart but differ. Longer ones may be two edits apart:
  // "deploymnet" swaps two letters, which costs two, while "abcxyz" for "abcdef" costs three. Case
  // folding covers "É" but does not turn "ß" into "ss".
  const std::vector<Case> cases = {
      {"app:note:release-plan", "app:note:release_plans", true},
      {"app:task:12", "app:task:13", false},
      {"app:note:deployment", "app:note:deploymnet", true},
      {"app:note:cat", "app:note:cut", false},
      {"app:note:Cat", "app:note:cats", true},
      {"app:note:same", "app:note:same", false},
      {"app:note:deployment", "app:note:deploy", false},
      {"app:note:STRASSE", "app:note:straße", false},
      {"app:note:Caf\u00c9-menus", "app:note:caf\u00e9 menu", true},
      {"app:note:12", "app:note:12s", true},  // not two numbers
      {"app:note:retry-policy-abcdef", "app:note:retry-policy-abcxyz", false},
      {"app:note:retry-policy-abcdef", "app:note:retry-policy-abdcef", true},
      {"app:note:s", "app:note:", true},
  };
  for (const auto& c : cases) EXPECT_EQ(near_identical_keys(c.a, c.b), c.near) << c.a << " " << c.b;
}

// Long last segments are near-identical exactly when within two edits: a
// plain full edit distance over pairs of short random words.
TEST(Flags, NearIdenticalLongSegmentsAreWithinTwoEdits) {
  // `d[i][j]` is the least number of insertions, deletions and replacements that turn the first i
  // bytes of `a` into the first j bytes of `b`. The first row and column are the cost of building
  // or deleting a whole prefix.
  const auto distance = [](const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
      for (size_t j = 1; j <= b.size(); ++j)
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return d[a.size()][b.size()];
  };
  // A fixed seed gives the same pairs on each run. The unsigned product wraps by definition, and
  // the shift takes the upper half because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  const auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
  const auto word = [&] {
    // Eight to eleven letters from "a" to "c"; so small an alphabet makes chance matches common
    // and gives the edit distance harder cases.
    std::string w(8 + next() % 4, 'a');
    for (auto& c : w) c = static_cast<char>('a' + next() % 3);  // no "s": normalising changes nothing
    return w;
  };
  size_t near = 0;
  for (int n = 0; n < 3000; ++n) {
    const std::string a = word();
    std::string b = a;
    for (uint32_t edits = next() % 5; edits > 0; --edits) {  // a few random edits, so many pairs are close
      // `at` may equal the size, which is a valid place to insert but not to erase or replace;
      // those two edits then do nothing.
      const size_t at = next() % (b.size() + 1);
      switch (next() % 3) {
        case 0: b.insert(at, 1, static_cast<char>('a' + next() % 3)); break;
        case 1: if (at < b.size()) b.erase(at, 1); break;
        default: if (at < b.size()) b[at] = static_cast<char>('a' + next() % 3); break;
      }
    }
    // Edits can cancel out, and equal keys are never near-identical. Deletions can also make `b`
    // too short for the rule on long segments.
    if (a == b || b.size() < 8) continue;
    const bool want = distance(a, b) <= 2;
    near += want;
    EXPECT_EQ(near_identical_keys("p:n:" + a, "p:n:" + b), want) << a << " " << b;
  }
  // Makes sure the loop met enough close pairs, so that it cannot pass on distant words alone.
  EXPECT_GT(near, 100u);
}

TEST(Flags, ValuePreviewCutsAt120Characters) {
  EXPECT_EQ(value_preview(std::string(120, 'a')), std::string(120, 'a'));
  EXPECT_EQ(value_preview(std::string(121, 'a')), std::string(120, 'a') + "\u2026");
  // A byte that is not valid UTF-8 comes out as the replacement character, so the preview is still
  // valid text.
  EXPECT_EQ(value_preview("\xff"), "\uFFFD");
}

TEST(Flags, SiblingsShareTheParentExactly) {
  auto s = store_new("main");
  put(*s, "main", "app:note:b", by("v", {}));
  put(*s, "main", "app:note:a:b", by("v", {}));
  put(*s, "main", "app:note:B", by("v", {}));
  put(*s, "main", "app:note:bs", by("w", {}));
  // `a:b` has the parent `app:note:a`, and `bs` is near-identical but holds another value. The key
  // asked about is not its own sibling, which leaves `B`.
  EXPECT_EQ(list_prefix_siblings(*s, "main", "app:note:b", "v"), std::vector<std::string>{"app:note:B"});
}

TEST(Flags, DecisionConflictsLeaveOutTheCallersOwnAndUnsignedEntries) {
  auto s = store_new("main");
  put(*s, "main", "p:decision:db", by("sqlite", "a"));
  // Forking after the first put gives each branch the decision, which the puts below then replace
  // on that branch alone.
  ASSERT_TRUE(store_fork(*s, "main", "b1").ok());
  ASSERT_TRUE(store_fork(*s, "main", "b2").ok());
  ASSERT_TRUE(store_fork(*s, "main", "b3").ok());
  put(*s, "b1", "p:decision:db", by("postgres", "b"));
  put(*s, "b2", "p:decision:db", by("mysql", "a"));
  put(*s, "b3", "p:decision:db", by("oracle", {}));
  // The caller is "a" on main. b2 is the caller's own entry and b3 has no writer, so b1 is the one
  // conflict left.
  auto rows = decision_conflicts(*s, "p:decision:db", "main", std::string_view("a"));
  EXPECT_EQ(rows, ordered_json::parse(R"([{"branch": "b1", "by": "b", "value": "postgres"}])"));
}

TEST(Flags, ScanFindsEachKindInOrder) {
  auto s = store_new("main");
  put(*s, "main", "p:decision:db", by("sqlite", "a"));
  ASSERT_TRUE(store_fork(*s, "main", "other").ok());
  // Unsigned on purpose: unlike decision_conflicts, the scan keeps such an entry and reports its
  // writer as null.
  put(*s, "other", "p:decision:db", by("postgres", {}));
  put(*s, "main", "p:decision:same", by("x", "a"));
  put(*s, "main", "p:note:release-plan", by("ship", {}));
  put(*s, "main", "p:note:release_plans", by("ship", {}));
  // Facts one and two name the same files in a different order and must still be grouped; the flag
  // lists the files sorted. Fact three shares just one of them, so its differing value is no
  // disagreement.
  put(*s, "main", "p:fact:one", by("a is 1", {}, R"(["src/b.rs","src/a.rs"])"));
  put(*s, "main", "p:fact:two", by("a is 2", {}, R"(["src/a.rs","src/b.rs"])"));
  put(*s, "main", "p:fact:three", by("a is 3", {}, R"(["src/a.rs"])"));
  auto flags = scan_flags(*s, "main", "p");
  ASSERT_TRUE(flags.ok());
  ASSERT_EQ(flags->size(), 3u);
  EXPECT_EQ((*flags)[0]["kind"], "conflicting_decisions");
  EXPECT_EQ((*flags)[0]["branches"], ordered_json::parse(R"([{"branch": "main", "by": "a", "value": "sqlite"},
                                                              {"branch": "other", "by": null, "value": "postgres"}])"));
  EXPECT_EQ((*flags)[1], ordered_json::parse(R"({"kind": "duplicate", "keys": ["p:note:release-plan", "p:note:release_plans"],
    "value": "ship", "look": "The same value under two near-identical keys; keep one and delete the other."})"));
  EXPECT_EQ((*flags)[2]["kind"], "facts_disagree");
  EXPECT_EQ((*flags)[2]["keys"], ordered_json({"p:fact:one", "p:fact:two"}));
  EXPECT_EQ((*flags)[2]["sources"], ordered_json({"src/a.rs", "src/b.rs"}));
  EXPECT_EQ(scan_flags(*s, "nope", "p").error().text(), "no such branch: nope");
}

// A kept scan answers for as long as no branch moves; a write to any branch
// (every branch's decisions count), a new branch, or another project scans
// again. The kept flags carry a marker, so a reused answer shows.
TEST(Flags, KeptScanStandsUntilABranchMoves) {
  auto s = store_new("main");
  put(*s, "main", "p:note:release-plan", by("ship", {}));
  put(*s, "main", "p:note:release_plans", by("ship", {}));
  // Scans afresh and appends an entry that no real scan yields, so an answer containing it must
  // have come from the kept flags.
  const auto keep = [&] {
    auto kept = scan_flags_kept(*s, "main", "p");
    EXPECT_TRUE(kept.ok());
    EXPECT_FALSE(kept->heads.empty());
    kept->flags.push_back("marker");
    return std::move(kept).value();
  };
  FlagScan kept = keep();
  EXPECT_EQ(scan_flags_reusing(*s, "main", "p", &kept)->back(), "marker");
  EXPECT_EQ(*scan_flags_reusing(*s, "main", "p", nullptr), *scan_flags(*s, "main", "p"));
  // Project q has no entries, so handing back the kept flags of p would show at once.
  EXPECT_EQ(*scan_flags_reusing(*s, "main", "q", &kept), *scan_flags(*s, "main", "q"));

  // The order matters: "other" has to be forked before it can be written to, and it is discarded
  // last.
  const std::vector<std::pair<std::string, std::function<void()>>> moves = {
      {"a put on the scanned branch", [&] { put(*s, "main", "p:note:other", by("x", {})); }},
      {"a new branch", [&] { ASSERT_TRUE(store_fork(*s, "main", "other").ok()); }},
      {"a put on another branch", [&] { put(*s, "other", "p:note:release-plan", by("wait", {})); }},
      {"a discarded branch", [&] { ASSERT_TRUE(store_discard(*s, "other").ok()); }},
  };
  for (const auto& [what, move] : moves) {
    // Scans again before each move, so that this move alone can make the kept scan outdated.
    kept = keep();
    move();
    auto flags = scan_flags_reusing(*s, "main", "p", &kept);
    ASSERT_TRUE(flags.ok()) << what;
    EXPECT_EQ(*flags, *scan_flags(*s, "main", "p")) << what;
  }
}

TEST(Flags, AtMostFiftyAndLargeGroupsAreSkipped) {
  auto s = store_new("main");
  // Each pair has a parent and a value of its own, so there are 60 separate duplicates to find and
  // the cap has to cut ten.
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    put(*s, "main", "p:g" + n + ":item-x", by("same" + n, {}));
    put(*s, "main", "p:g" + n + ":item_x", by("same" + n, {}));
  }
  EXPECT_EQ(scan_flags(*s, "main", "p")->size(), 50u);

  auto big = store_new("main");
  auto tx_put_many = [&](int n) {
    // Starting at 100000 gives all the keys the same length. Many of them are near-identical, but
    // their values differ, so none is flagged.
    for (int i = 0; i < n; ++i) put(*big, "main", "q:n:k" + std::to_string(100000 + i), by("v" + std::to_string(i), {}));
  };
  tx_put_many(1998);
  put(*big, "main", "q:n:dup-a", by("d", {}));
  put(*big, "main", "q:n:dup_a", by("d", {}));  // 2000 in the group: examined
  EXPECT_EQ(scan_flags(*big, "main", "q")->size(), 1u);
  // One entry too many drops the whole group from the check, including the pair that was flagged a
  // moment ago.
  put(*big, "main", "q:n:zzz", by("z", {}));  // 2001: skipped
  EXPECT_TRUE(scan_flags(*big, "main", "q")->empty());
}

// The scan flags exactly the pairs of one parent, in key order, that hold the
// same value and pass the key test.
TEST(Flags, ScanDuplicatesAreThePairsOfTheKeyTest) {
  auto s = store_new("main");
  // Near misses are mixed in: "deploymen" and "release.plan" resemble other keys but hold a
  // different value, and the last entry has another parent.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"p:n:release-plan", "a"}, {"p:n:release_plans", "a"}, {"p:n:release.plan", "b"}, {"p:n:Release Plan", "a"},
      {"p:n:deployment", "b"},   {"p:n:deploymnet", "b"},    {"p:n:deploymen", "a"},    {"p:n:7", "a"},
      {"p:n:7s", "a"},           {"p:n:\u00e9t\u00e9", "b"}, {"p:n:\u00c9T\u00c9S", "b"}, {"p:m:release-plan", "a"},
  };
  for (const auto& [key, value] : entries) put(*s, "main", key, by(value, {}));
  std::vector<std::pair<std::string, std::string>> sorted = entries;
  // Keys are unique, so this sorts by key in byte order: "Release Plan" comes before the
  // lower-case words and the accented keys come last. The pairs below are then built in the order
  // the scan must report them.
  std::sort(sorted.begin(), sorted.end());
  ordered_json want = ordered_json::array();
  for (size_t x = 0; x < sorted.size(); ++x)
    for (size_t y = x + 1; y < sorted.size(); ++y)
      if (key_parent(sorted[x].first) == key_parent(sorted[y].first) && sorted[x].second == sorted[y].second &&
          near_identical_keys(sorted[x].first, sorted[y].first))
        want.push_back({sorted[x].first, sorted[y].first});
  auto flags = scan_flags(*s, "main", "p");
  ASSERT_TRUE(flags.ok());
  ordered_json got = ordered_json::array();
  // None of these entries is a decision or has sources, so the flags are all duplicates and carry
  // `keys`.
  for (const auto& flag : *flags) got.push_back(flag["keys"]);
  EXPECT_EQ(got, want);
  // Keeps the comparison from passing with two empty or nearly empty lists.
  EXPECT_GE(want.size(), 5u);
}

}  // namespace
}  // namespace zelvane::upkeep
