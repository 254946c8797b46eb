// A minimal line diff (Myers' algorithm in linear space) and its rendering
// as a unified diff in the GNU hunk format. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane {

// The text's lines, each with its own line end; a last line without one
// counts as a line. The empty text has none.
std::vector<std::string_view> split_lines_keep_ends(std::string_view text);

enum class DiffOp : char { kEqual = ' ', kDelete = '-', kInsert = '+' };

struct DiffLine {
  DiffOp op = DiffOp::kEqual;
  std::string_view text;  // from the old text for kEqual and kDelete
};

// A shortest edit script from `a` to `b`, in order; within a change the
// deleted lines come before the inserted ones.
std::vector<DiffLine> diff_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);

// "--- {old}\n+++ {new}\n" and the hunks with `context` lines around each
// change ("@@ -l,n +l,n @@", ",n" left out for one line, a line without a
// line end followed by "\n\\ No newline at end of file\n"); empty when the
// texts are equal.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label, size_t context = 3);

}  // namespace zelvane
