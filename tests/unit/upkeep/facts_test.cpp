/*
 * Checks how facts are tied to the source files they name: hashing a file, comparing recorded
 * hashes with the files on disk, and validating source paths. The file tests write into a
 * temporary project directory and hash through a shared cache, then let the freshness functions
 * rewrite JSON fact rows in place and fill a tally. The path tests need no files and work on
 * strings and entry metadata alone.
 */
#include "upkeep/facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "b3sum.h"

namespace zelvane::upkeep {
namespace {

namespace fs = std::filesystem;

// Gives a test its own project root, named after the process id and the test, so that test
// processes running at the same time do not share files. `cache_` lives as long as the test, so a
// hash taken early can still be in it when the file is edited later.
class FactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zelvane-facts-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run can leave its directory behind, and a later process may get the same id, so
    // start from an empty one.
    fs::remove_all(root_);
    fs::create_directories(root_ / "src");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces the whole file. The stream creates no directories, so `rel` must lie directly in the
  // root or in `src`.
  void write(const std::string& rel, const std::string& bytes) {
    std::ofstream out(root_ / rel, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // What b3sum gives for the file's first 8 MiB followed by its size as 8
  // little-endian bytes.
  std::string b3sum_of(const std::string& rel) {
    const uint64_t size = fs::file_size(root_ / rel);
    std::ifstream in(root_ / rel, std::ios::binary);
    // The buffer stops at the prefix but `size` stays the full file size. An empty file therefore
    // hashes as eight zero bytes, and the 13-byte "fn main() {}\n" as its text, then 13, then
    // seven zero bytes.
    std::string bytes(std::min<uint64_t>(size, kHashedPrefixBytes), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(size >> (8 * i)));
    return test::b3sum_hex(bytes);
  }

  // The budget starts at zero on each call, so reads do not add up here and the limit tested
  // further down stays out of play.
  std::optional<std::string> hash(const std::string& rel) {
    uint64_t budget = 0;
    return hash_source_file(cache_, root_, rel, budget);
  }

  fs::path root_;
  SourceHashCache cache_;
};

TEST_F(FactsTest, FileHashIsBlake3OfTheFirst8MiBThenTheSize) {
  write("src/a.rs", "fn main() {}\n");
  EXPECT_EQ(hash("src/a.rs"), b3sum_of("src/a.rs"));
  write("empty", "");
  EXPECT_EQ(hash("empty"), b3sum_of("empty"));

  // One byte longer than the hashed prefix. Both files have the same size and differ in that last
  // byte, which the hash never sees, so an edit there that keeps the size goes unnoticed.
  std::string big(kHashedPrefixBytes + 1, 'x');
  write("big1", big);
  big.back() = 'y';
  write("big2", big);
  EXPECT_EQ(hash("big1"), b3sum_of("big1"));
  EXPECT_EQ(hash("big1"), hash("big2"));  // they differ only past 8 MiB
}

TEST_F(FactsTest, MissingFilesAndDirectoriesHaveNoHash) {
  EXPECT_FALSE(hash("src/none.rs"));
  EXPECT_FALSE(hash("src"));
}

// Builds a fact row as the freshness functions take it. `recorded` maps paths to hashes, or is
// null when nothing was recorded.
ordered_json fact_view(const std::string& key, const std::vector<std::string>& sources, ordered_json recorded) {
  ordered_json v = ordered_json::object();
  v["key"] = key;
  v["sources"] = sources;
  v["recorded"] = std::move(recorded);
  return v;
}

TEST_F(FactsTest, AnEditMakesAFactStaleAndADeletionNamesTheFile) {
  write("src/a.rs", "one");
  write("src/b.rs", "two");
  // These hashes describe the files as first written; the edits below are judged against them.
  ordered_json recorded = {{"src/a.rs", *hash("src/a.rs")}, {"src/b.rs", *hash("src/b.rs")}};
  ordered_json result = {{"facts", {fact_view("p:fact:a", {"src/a.rs", "src/b.rs"}, recorded)}}};

  // fact_freshness_of changes its argument, adding `fact` and removing `recorded`, so each pass
  // works on a copy and `result` keeps the hashes.
  ordered_json fresh = result;
  auto tally = fact_freshness_of(fresh, root_, cache_);
  EXPECT_EQ(fresh["facts"][0]["fact"], "fresh");
  EXPECT_FALSE(fresh["facts"][0].contains("recorded"));
  EXPECT_FALSE(fresh["facts"][0].contains("stale_sources"));
  ASSERT_EQ(tally.facts.size(), 1u);
  EXPECT_EQ(tally.facts[0], std::make_pair(std::string("p:fact:a"), std::string("fresh")));

  // The cache already knows this file, so a stale verdict also shows that the cache notices the
  // change, here from 3 to 11 bytes.
  write("src/a.rs", "one, edited");
  fs::remove(root_ / "src/b.rs");
  ordered_json stale = result;
  tally = fact_freshness_of(stale, root_, cache_);
  EXPECT_EQ(stale["facts"][0]["fact"], "stale");
  // An edited file and a deleted one are both named, in the order of the fact's sources.
  EXPECT_EQ(stale["facts"][0]["stale_sources"], ordered_json({"src/a.rs", "src/b.rs"}));
  EXPECT_EQ(tally.stale, 1u);
}

TEST_F(FactsTest, NothingRecordedIsUnverifiedAndAnEmptyRecordIsFresh) {
  // No file `a` exists here. A null record leaves nothing to compare, while an empty one holds no
  // hash that could disagree. The third row sits inside another object to show that nested facts
  // are found and tallied too.
  ordered_json v = ordered_json::array({fact_view("k1", {"a"}, nullptr), fact_view("k2", {"a"}, ordered_json::object()),
                                        ordered_json{{"nested", fact_view("k3", {"a"}, nullptr)}}});
  auto tally = fact_freshness_of(v, root_, cache_);
  EXPECT_EQ(v[0]["fact"], "unverified");
  EXPECT_EQ(v[1]["fact"], "fresh");
  EXPECT_EQ(v[2]["nested"]["fact"], "unverified");
  ASSERT_EQ(tally.facts.size(), 3u);
  EXPECT_EQ(tally.facts[2].first, "k3");
  EXPECT_EQ(tally.unverified, 2u);
}

TEST_F(FactsTest, BudgetStopsHashingOnceMoreThan64MiBWereRead) {
  const std::string big(kHashedPrefixBytes, 'z');
  ordered_json facts = ordered_json::array();
  for (int i = 0; i < 10; ++i) {
    const std::string name = "f" + std::to_string(i);
    write(name, big);
    // No file hashes to "whatever", so a fact whose file was read comes out stale and one that ran
    // out of budget comes out unverified.
    facts.push_back(fact_view(name, {name}, ordered_json{{name, "whatever"}}));
  }
  SourceHashCache fresh_cache;
  uint64_t budget = 0;
  FactTally tally;
  // The budget adds up across facts: eight files make 64 MiB, the ninth is still read and brings
  // it to 72 MiB, and the tenth is refused.
  fact_freshness(facts, root_, fresh_cache, budget, tally);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(facts[i]["fact"], "stale") << i;  // the ninth starts at exactly 64 MiB
  EXPECT_EQ(facts[9]["fact"], "unverified");

  // A second pass over unchanged files reads nothing.
  uint64_t again = 0;
  EXPECT_TRUE(hash_source_file(fresh_cache, root_, "f0", again));
  EXPECT_EQ(again, 0u);
}

TEST(SourcePaths, NormalisedOrRefused) {
  // Backslashes become slashes, and `.` parts and doubled slashes vanish. The second and third
  // paths then match and merge, so four inputs give three; 1,024 characters is the longest path
  // accepted.
  auto ok = check_source_paths({"src\\auth\\login.rs", "./src//a.rs", "src/a.rs", std::string(1024, 'p')});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::string>{"src/auth/login.rs", "src/a.rs", std::string(1024, 'p')}));

  struct Case {
    std::string path;
    std::string error;
  };
  // `/a/../b` is both absolute and climbing and gets the climbing message, so that rule wins.
  // `C:x` and `\\server\x` are refused as absolute on any platform, since the check works on the
  // text.
  const std::vector<Case> refused = {
      {"/etc/passwd", "`/etc/passwd` must be a path relative to the project, such as `src/auth/login.rs`"},
      {"C:x", "`C:x` must be a path relative to the project, such as `src/auth/login.rs`"},
      {"\\\\server\\x", "`\\\\server\\x` must be a path relative to the project, such as `src/auth/login.rs`"},
      {".", "`.` must be a path relative to the project, such as `src/auth/login.rs`"},
      {"../x", "`../x` climbs out of the project with `..`; name files inside it"},
      {"/a/../b", "`/a/../b` climbs out of the project with `..`; name files inside it"},
      {"   ", "`   ` is not a usable source path"},
      {std::string(1025, 'p'), "`" + std::string(1025, 'p') + "` is not a usable source path"},
  };
  for (const auto& c : refused) {
    auto r = check_source_paths({c.path});
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  // The limit counts the paths as given: 33 copies of one path are refused although they would
  // merge into one.
  EXPECT_TRUE(check_source_paths(std::vector<std::string>(32, "a")).ok());
  EXPECT_EQ(check_source_paths(std::vector<std::string>(33, "a")).error(),
            "a fact may name at most 32 source files; this names 33");
}

TEST(SourcePaths, SourcesMetaReadsOnlyAnArrayOfStrings) {
  EXPECT_EQ(entry_sources({{"zelvane.sources", "[\"a.rs\"]"}}), std::vector<std::string>{"a.rs"});
  // An empty array is a valid list with no files, which differs from the absent result below for
  // trailing text, a non-string element, broken JSON or no such metadata.
  EXPECT_EQ(entry_sources({{"zelvane.sources", "[]"}}), std::vector<std::string>{});
  EXPECT_TRUE(entry_has_sources({{"zelvane.sources", "[]"}}));
  EXPECT_FALSE(entry_sources({{"zelvane.sources", "[\"a.rs\"] x"}}));
  EXPECT_FALSE(entry_sources({{"zelvane.sources", "[1]"}}));
  EXPECT_FALSE(entry_sources({{"zelvane.sources", "{"}}));
  EXPECT_FALSE(entry_sources({}));
  EXPECT_EQ(sources_text({"a", "b"}), "[\"a\",\"b\"]");
}

}  // namespace
}  // namespace zelvane::upkeep
