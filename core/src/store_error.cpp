// The fixed messages of StoreError.

#include "zelvane/store_error.h"

#include <charconv>
#include <cmath>

namespace zelvane {
namespace {

// Shortest decimal that reads back as the same float, never with an
// exponent or a trailing ".0"; "NaN", "inf" and "-inf" for the rest.
std::string format_importance(float f) {
  // NaN and the infinities are settled first, so that to_chars sees finite values only and a NaN's
  // sign never shows.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // Room to spare: the largest float takes 39 digits in fixed form, and the smallest subnormal 47
  // characters.
  char buf[128];
  // With no precision given, to_chars writes the shortest digits that round-trip: 0.1f gives "0.1"
  // and 2.0f gives "2". It adds no terminating zero, so the string is cut at `end`.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";  // cannot happen: a float's fixed form fits
  return std::string(buf, end);
}

// Has an overload for each kind of error; std::visit does not compile if an alternative is left
// without one, so a new error kind needs its message here.
struct Formatter {
  std::string operator()(const StoreError::NoSuchBranch& e) const { return "no such branch: " + e.branch; }
  std::string operator()(const StoreError::BranchExists& e) const {
    return "branch already exists: " + e.branch;
  }
  std::string operator()(const StoreError::DefaultBranch& e) const {
    return "the default branch `" + e.branch + "` cannot be discarded";
  }
  std::string operator()(const StoreError::NoSuchCommit& e) const {
    return "no such commit: " + commit_id_hex(e.id);
  }
  // The text did not parse as an id, so it is shown as given and not through commit_id_hex.
  std::string operator()(const StoreError::InvalidCommitId& e) const {
    return "not a valid commit id: " + e.text;
  }
  std::string operator()(const StoreError::NoCommitAtSeq& e) const {
    return "branch `" + e.branch + "` has no commit at seq " + std::to_string(e.seq) + " (head is at seq " +
           std::to_string(e.head_seq) + ")";
  }
  std::string operator()(const StoreError::KeyTooLong& e) const {
    // The maximum comes from the constant that check_key compares against, so the message follows
    // if the limit changes.
    return "key is " + std::to_string(e.length) + " bytes, maximum is " + std::to_string(kMaxKeyBytes) +
           " bytes";
  }
  std::string operator()(const StoreError::KeyEmpty&) const { return "key is empty"; }
  std::string operator()(const StoreError::InvalidImportance& e) const {
    // std::to_string would round to six decimals and show -1e-9 as "-0.000000", hiding why it was
    // refused.
    return "importance must be in [0, 1] and not NaN, got " + format_importance(e.importance);
  }
  std::string operator()(const StoreError::DimensionMismatch& e) const {
    return "embedding has " + std::to_string(e.given) + " dimensions, this database uses " +
           std::to_string(e.dimension);
  }
  std::string operator()(const StoreError::EmbeddingEmpty&) const { return "embedding is empty"; }
  // `expected` is the head the move was prepared against and `actual` the one move_head found on
  // the branch.
  std::string operator()(const StoreError::BranchMoved& e) const {
    return "branch `" + e.branch + "` moved from " + commit_id_hex(e.expected) + " to " +
           commit_id_hex(e.actual) + " while the transaction was open";
  }
  std::string operator()(const StoreError::MergeConflict& e) const {
    std::string keys;
    for (size_t i = 0; i < e.keys.size(); ++i) {
      // The separator goes before each key but the first: keys "a" and "b" give "merge has 2
      // conflicting key(s): a, b".
      if (i) keys += ", ";
      keys += e.keys[i];
    }
    return "merge has " + std::to_string(e.keys.size()) + " conflicting key(s): " + keys;
  }
  std::string operator()(const StoreError::NoCommonAncestor& e) const {
    return "branches `" + e.source + "` and `" + e.target + "` have no common ancestor";
  }
  std::string operator()(const StoreError::InvalidBranchName& e) const {
    return "invalid branch name `" + e.name + "`: use 1-255 bytes of printable, non-whitespace UTF-8";
  }
  std::string operator()(const StoreError::Journal& e) const { return e.text; }
  std::string operator()(const StoreError::QueryDimension& e) const {
    return "query vector has " + std::to_string(e.given) + " dimensions, this database uses " +
           std::to_string(e.dimension);
  }
  // `what` names the text that failed, such as "key" or "meta value", and starts the sentence.
  std::string operator()(const StoreError::InvalidUtf8& e) const { return e.what + " is not valid UTF-8"; }
  // Raised when the next seq would wrap from 2^64 - 1 to 0, the number kept for genesis.
  std::string operator()(const StoreError::SeqExhausted& e) const {
    return "branch `" + e.branch + "` has reached the last commit sequence number; no further commit can be made on it";
  }
};

}  // namespace

// Builds the message anew from the stored fields on each call.
std::string StoreError::text() const { return std::visit(Formatter{}, data_); }

std::string store_error_text(const StoreError& error) { return error.text(); }

}  // namespace zelvane
