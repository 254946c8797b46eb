// StoreError: every failure of the store engine, one variant per cause, each
// with a fixed message. Callers choose by kind(), never by reading text().
// A plain value: safe to copy and move between threads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "zelvane/commit_id.h"

namespace zelvane {

// The order of declaration is part of the interface: callers map kinds to
// their own errors by these numbers (NoSuchBranch and NoSuchCommit are the
// "missing" ones).
enum class StoreErrorKind : uint8_t {
  NoSuchBranch = 0,
  BranchExists = 1,
  DefaultBranch = 2,
  NoSuchCommit = 3,
  InvalidCommitId = 4,
  NoCommitAtSeq = 5,
  KeyTooLong = 6,
  KeyEmpty = 7,
  InvalidImportance = 8,
  DimensionMismatch = 9,
  EmbeddingEmpty = 10,
  BranchMoved = 11,
  MergeConflict = 12,
  NoCommonAncestor = 13,
  InvalidBranchName = 14,
  Journal = 15,
  QueryDimension = 16,
  InvalidUtf8 = 17,
  SeqExhausted = 18,
};

class StoreError {
 public:
  struct NoSuchBranch { std::string branch; };                 // "no such branch: {}"
  struct BranchExists { std::string branch; };                 // "branch already exists: {}"
  struct DefaultBranch { std::string branch; };                // "the default branch `{}` cannot be discarded"
  struct NoSuchCommit { CommitId id; };                        // "no such commit: {}"
  struct InvalidCommitId { std::string text; };                // "not a valid commit id: {}"
  struct NoCommitAtSeq { std::string branch; uint64_t seq; uint64_t head_seq; };
  struct KeyTooLong { uint64_t length; };                      // "key is {} bytes, maximum is 1024 bytes"
  struct KeyEmpty {};                                          // "key is empty"
  struct InvalidImportance { float importance; };
  struct DimensionMismatch { uint64_t given; uint64_t dimension; };
  struct EmbeddingEmpty {};                                    // "embedding is empty"
  struct BranchMoved { std::string branch; CommitId expected; CommitId actual; };
  struct MergeConflict { std::vector<std::string> keys; };     // in key byte order
  struct NoCommonAncestor { std::string source; std::string target; };
  struct InvalidBranchName { std::string name; };
  struct Journal { std::string text; };                        // the sink's own text, alone
  struct QueryDimension { uint64_t given; uint64_t dimension; };
  // Text that would make the journal unreadable: "{} is not valid UTF-8",
  // naming what it was ("key", "meta key", "meta value", "message").
  struct InvalidUtf8 { std::string what; };
  // The branch's head has the last seq, 2^64 - 1: the next would wrap to 0.
  struct SeqExhausted { std::string branch; };

  using Data = std::variant<NoSuchBranch, BranchExists, DefaultBranch, NoSuchCommit, InvalidCommitId,
                            NoCommitAtSeq, KeyTooLong, KeyEmpty, InvalidImportance, DimensionMismatch,
                            EmbeddingEmpty, BranchMoved, MergeConflict, NoCommonAncestor,
                            InvalidBranchName, Journal, QueryDimension, InvalidUtf8, SeqExhausted>;

  StoreError() = default;
  template <typename V, typename = std::enable_if_t<std::is_constructible_v<Data, V>>>
  StoreError(V data) : data_(std::move(data)) {}  // NOLINT: implicit, so Err(StoreError::KeyEmpty{}) works

  StoreErrorKind kind() const { return static_cast<StoreErrorKind>(data_.index()); }
  const Data& data() const { return data_; }
  template <typename V>
  const V* as() const { return std::get_if<V>(&data_); }

  // The fixed message with its placeholders filled.
  std::string text() const;

 private:
  Data data_;
};

// Same as error.text().
std::string store_error_text(const StoreError& error);

// The longest key a write accepts, in bytes.
inline constexpr uint64_t kMaxKeyBytes = 1024;

}  // namespace zelvane
