// Flags: duplicates and contradictions in a project's memory, pointed out
// without changing anything. The flag scan of a project, the near-identical
// key test, and the two checks a put runs after writing (similar sibling
// keys, a decision that differs on another branch). They only read the
// store; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "zelvane/store.h"

namespace zelvane::upkeep {

inline constexpr size_t kMaxFlags = 50;
inline constexpr size_t kMaxDuplicateGroup = 2000;
inline constexpr size_t kPreviewChars = 120;

// The value as text (invalid UTF-8 replaced), cut to 120 characters with "…"
// appended when longer.
std::string value_preview(std::string_view bytes);

// The text before a key's last ':' (empty without one), and after it.
std::string_view key_parent(std::string_view key);
std::string_view key_last_segment(std::string_view key);

// Same parent assumed: equal after normalising the last segments, or within
// edit distance 2 for segments of 8 characters or more; never two numbers.
bool near_identical_keys(std::string_view a, std::string_view b);

// What the near-identical test needs of one key, worked out once: whether
// its last segment is all digits, its characters, and the segment
// normalised (separators dropped, lower-cased, one trailing "s" dropped).
struct KeyForm {
  bool digits = false;
  size_t chars = 0;
  std::u32string normal;
};
// Long enough for the edit-distance half of the test.
inline constexpr size_t kNearEditChars = 8;
// `form` for `key`; `scratch` is a buffer the caller reuses.
void form_of(std::string_view key, std::string& scratch, KeyForm& form);
// near_identical_keys over forms already worked out (keys a and b differ);
// `row` is a buffer the caller reuses.
bool near_identical_forms(const KeyForm& a, const KeyForm& b, std::vector<size_t>& row);

// The keys beside `key` (same parent) holding the same value bytes and a
// near-identical name, in key order; empty when the listing fails.
std::vector<std::string> list_prefix_siblings(BranchStore& store, std::string_view branch, std::string_view key,
                                              std::string_view value);

// How other writers decided `key` on other branches: {"branch", "by",
// "value"} per branch (name order) whose entry differs from the current
// branch's, has a writer, and was not written by `writer`.
ordered_json decision_conflicts(BranchStore& store, std::string_view key, std::string_view current_branch,
                                std::optional<std::string_view> writer);

// The project's flags, at most 50: conflicting decisions, then duplicates,
// then facts that disagree.
StoreResult<std::vector<ordered_json>> scan_flags(BranchStore& store, std::string_view branch, std::string_view ns);

// One flag scan kept for reuse: the flags, and the head of every branch
// (name order) as they stood through the whole scan. The flags read every
// branch's decisions, so they hold for as long as no branch moves.
struct FlagScan {
  std::string branch;
  std::string ns;
  std::vector<std::pair<std::string, CommitId>> heads;  // empty when a branch moved during the scan
  std::vector<ordered_json> flags;
};

// scan_flags, with the heads it saw.
StoreResult<FlagScan> scan_flags_kept(BranchStore& store, std::string_view branch, std::string_view ns);
// The kept flags of the project when no branch has moved since that scan;
// else a fresh scan_flags.
StoreResult<std::vector<ordered_json>> scan_flags_reusing(BranchStore& store, std::string_view branch,
                                                          std::string_view ns, const FlagScan* kept);

}  // namespace zelvane::upkeep
