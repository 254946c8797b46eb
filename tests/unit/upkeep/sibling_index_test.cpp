// The similar-sibling check from the index gives what the listing of the
// siblings gives (list_prefix_siblings), over random stores that change
// between checks, past the listing's window of 2001 keys too.
#include "upkeep/sibling_index.h"

#include <gtest/gtest.h>

#include <random>

#include "upkeep/flags.h"

namespace zelvane::upkeep {
namespace {

// Keys under a few parents (and none), in forms that the key test takes as
// near-identical or not: case, separators, a trailing "s", numbers, one or
// two letters changed in long names, a deeper key, a leading colon.
std::string random_key(std::mt19937& rng) {
  static const std::vector<std::string> kParents = {"app:note:", "app:note:a:", "app:", ":", "", "db:task:"};
  static const std::vector<std::string> kNames = {
      "release-plan", "release_plans", "Release Plan", "releaseplan", "relase-plan", "deployment", "deploymnet",
      "deploymen",    "7",             "7s",           "8",           "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89S",
      "a",            "A",             "b",            "note",        "notes"};
  return kParents[rng() % kParents.size()] + kNames[rng() % kNames.size()];
}

EntryRef entry_of(std::string value) {
  Entry entry;
  entry.value = std::make_shared<const std::string>(std::move(value));
  return std::make_shared<const Entry>(std::move(entry));
}

TEST(SiblingIndex, FindsWhatTheListingFinds) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    auto store = store_new("main");
    SiblingIndex kept;
    for (int round = 0; round < 30; ++round) {
      for (int n = rng() % 8; n > 0; --n) {
        const std::string key = random_key(rng);
        if (rng() % 5 == 0) {
          ASSERT_TRUE(store_delete(*store, "main", key).ok());
        } else {
          ASSERT_TRUE(store_put(*store, "main", key, PutRequest{std::string(1, "xy"[rng() % 2])}).ok());
        }
      }
      auto head = branch_head_commit(*store, "main");
      ASSERT_TRUE(head.ok());
      kept.update((*head)->snapshot);
      for (int n = 0; n < 20; ++n) {
        const std::string key = random_key(rng);
        const std::string value(1, "xyz"[rng() % 3]);
        EXPECT_EQ(kept.similar(key, value), list_prefix_siblings(*store, "main", key, value))
            << "seed " << seed << " round " << round << " key " << key << " value " << value;
      }
    }
  }
}

// Many keys of one value under one parent (as `done` or `{}` are), named so
// that many are near-identical to others and many not: long names one or two
// edits apart, short ones, numbers, case and separators.
std::string crowded_key(std::mt19937& rng) {
  static const std::vector<std::string> kStems = {"release-plan", "Release_Plan", "deployment", "deploy", "task",
                                                  "7", "12", "\xc3\xa9t\xc3\xa9-notes", "checklist"};
  static const std::string kTail = "ab-_S1x";
  std::string key = std::string(rng() % 4 ? "app:s:" : "app:t:") + kStems[rng() % kStems.size()];
  for (int n = rng() % 4; n > 0; --n) {
    const size_t at = 7 + rng() % (key.size() - 6);  // never inside a character of more than one byte
    if (rng() % 3 == 0 && at < key.size() && static_cast<unsigned char>(key[at]) < 0x80)
      key.insert(key.begin() + at, kTail[rng() % kTail.size()]);
    else
      key.push_back(kTail[rng() % kTail.size()]);
  }
  return key;
}

TEST(SiblingIndex, FindsWhatTheListingFindsAmongManyKeysOfOneValue) {
  for (const uint32_t seed : {5u, 6u, 7u}) {
    std::mt19937 rng(seed);
    auto store = store_new("main");
    SiblingIndex kept;
    for (int round = 0; round < 12; ++round) {
      for (int n = 60; n > 0; --n) {
        const std::string key = crowded_key(rng);
        if (rng() % 6 == 0) {
          ASSERT_TRUE(store_delete(*store, "main", key).ok());
        } else {
          ASSERT_TRUE(store_put(*store, "main", key, PutRequest{rng() % 8 ? "done" : "open"}).ok());
        }
      }
      auto head = branch_head_commit(*store, "main");
      ASSERT_TRUE(head.ok());
      kept.update((*head)->snapshot);
      for (int n = 0; n < 40; ++n) {
        const std::string key = crowded_key(rng);
        const std::string value = rng() % 8 ? "done" : "open";
        EXPECT_EQ(kept.similar(key, value), list_prefix_siblings(*store, "main", key, value))
            << "seed " << seed << " round " << round << " key " << key << " value " << value;
      }
    }
  }
}

TEST(SiblingIndex, ReadsNoFurtherThanTheListingsWindow) {
  Snapshot snapshot;
  // Twins of "p:n:plan-a" and "p:n:plan-b" at the edge of the first 2001 keys
  // under "p:n:" and past it.
  for (int i = 0; i < 1998; ++i) snapshot = snapshot.insert("p:n:k" + std::to_string(10000 + i), entry_of("v"));
  for (const char* key : {"p:n:Plan-A", "p:n:Plan-B", "p:n:plan_as", "p:n:plan_b", "p:n:x:plan-a", "p:n:zz:plan-b"})
    snapshot = snapshot.insert(key, entry_of("same"));
  SiblingIndex index;
  index.update(snapshot);
  // Listed: "p:n:Plan-A", "p:n:Plan-B", the 1998 others, then "p:n:plan_as"
  // as the 2001st; "p:n:plan_b" is past the window.
  EXPECT_EQ(index.similar("p:n:plan-a", "same"), (std::vector<std::string>{"p:n:Plan-A", "p:n:plan_as"}));
  EXPECT_EQ(index.similar("p:n:plan-b", "same"), (std::vector<std::string>{"p:n:Plan-B"}));
  EXPECT_TRUE(index.similar("p:n:plan-a", "other").empty());
}

}  // namespace
}  // namespace zelvane::upkeep
