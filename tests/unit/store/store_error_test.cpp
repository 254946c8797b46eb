// Every StoreError variant with its kind number and exact message.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zelvane/store_error.h"

namespace zelvane {
namespace {

TEST(StoreError, EveryVariantHasItsKindAndText) {
  CommitId a, b;
  a.bytes.fill(0xAB);
  // Only the last byte is set, which lands in the last two hex digits. The 62 zeros of hex_b rely
  // on a new CommitId starting out zeroed.
  b.bytes[31] = 1;
  std::string hex_a;
  for (int i = 0; i < 32; ++i) hex_a += "ab";
  const std::string hex_b = std::string(62, '0') + "01";

  struct Case {
    StoreError error;
    // Written as a plain number so that reordering the enum fails the test even when the names
    // still match. The rows are kept by hand, so a new variant needs one of its own.
    int kind;
    std::string text;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Floats appear in their shortest exact form: 2.0f as `2`, 100000.0f without an exponent, and
  // 1.0000001f with all its digits, since rounding it to `1` would show a value inside the allowed
  // range. NaN reads the same with either sign, while infinity keeps its sign. Where two numbers
  // are passed, the offending one comes first: seq 6 was asked for and the head is at 5. Commit
  // ids are printed in full, and the journal text is passed through unchanged, even when empty.
  const std::vector<Case> cases = {
      {StoreError::NoSuchBranch{"Main"}, 0, "no such branch: Main"},
      {StoreError::BranchExists{"main"}, 1, "branch already exists: main"},
      {StoreError::DefaultBranch{"main"}, 2, "the default branch `main` cannot be discarded"},
      {StoreError::NoSuchCommit{a}, 3, "no such commit: " + hex_a},
      {StoreError::InvalidCommitId{"xyz"}, 4, "not a valid commit id: xyz"},
      {StoreError::NoCommitAtSeq{"main", 6, 5}, 5, "branch `main` has no commit at seq 6 (head is at seq 5)"},
      {StoreError::KeyTooLong{2000}, 6, "key is 2000 bytes, maximum is 1024 bytes"},
      {StoreError::KeyEmpty{}, 7, "key is empty"},
      {StoreError::InvalidImportance{1.5f}, 8, "importance must be in [0, 1] and not NaN, got 1.5"},
      {StoreError::InvalidImportance{nan}, 8, "importance must be in [0, 1] and not NaN, got NaN"},
      {StoreError::InvalidImportance{-nan}, 8, "importance must be in [0, 1] and not NaN, got NaN"},
      {StoreError::InvalidImportance{2.0f}, 8, "importance must be in [0, 1] and not NaN, got 2"},
      {StoreError::InvalidImportance{-0.25f}, 8, "importance must be in [0, 1] and not NaN, got -0.25"},
      {StoreError::InvalidImportance{1.0000001f}, 8,
       "importance must be in [0, 1] and not NaN, got 1.0000001"},
      {StoreError::InvalidImportance{inf}, 8, "importance must be in [0, 1] and not NaN, got inf"},
      {StoreError::InvalidImportance{-inf}, 8, "importance must be in [0, 1] and not NaN, got -inf"},
      {StoreError::InvalidImportance{100000.0f}, 8, "importance must be in [0, 1] and not NaN, got 100000"},
      {StoreError::DimensionMismatch{4, 3}, 9, "embedding has 4 dimensions, this database uses 3"},
      {StoreError::EmbeddingEmpty{}, 10, "embedding is empty"},
      {StoreError::BranchMoved{"f", a, b}, 11,
       "branch `f` moved from " + hex_a + " to " + hex_b + " while the transaction was open"},
      {StoreError::MergeConflict{{"a", "b"}}, 12, "merge has 2 conflicting key(s): a, b"},
      {StoreError::NoCommonAncestor{"x", "y"}, 13, "branches `x` and `y` have no common ancestor"},
      {StoreError::InvalidBranchName{"a b"}, 14,
       "invalid branch name `a b`: use 1-255 bytes of printable, non-whitespace UTF-8"},
      {StoreError::Journal{"disk full"}, 15, "disk full"},
      {StoreError::Journal{""}, 15, ""},
      {StoreError::QueryDimension{4, 3}, 16, "query vector has 4 dimensions, this database uses 3"},
      {StoreError::InvalidUtf8{"meta value"}, 17, "meta value is not valid UTF-8"},
      {StoreError::SeqExhausted{"main"}, 18,
       "branch `main` has reached the last commit sequence number; no further commit can be made on it"},
  };
  for (const Case& c : cases) {
    // The expected text is printed on failure to tell which row broke, as several rows share kind
    // 8.
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    // The free function and the member must give the same message, so callers can use either.
    EXPECT_EQ(store_error_text(c.error), c.text);
  }
}

}  // namespace
}  // namespace zelvane
