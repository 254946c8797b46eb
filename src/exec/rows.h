// The text lines and JSON rows of the listing operations: the branch table,
// the commit log, entries, search hits, find hits, lessons and diffs. Each
// maps a list to a list of the same length and order and never fails.
// Pure functions of their inputs; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "zelvane/search.h"
#include "zelvane/store.h"

namespace zelvane::exec {

// --- branches -------------------------------------------------------------------
// "* main\t<short id>\tseq 3\t2 key(s)"; two spaces instead of "* " for a
// branch that is not the default.
std::vector<std::string> branch_table_lines(const std::vector<BranchInfo>& rows);
// One object per row with how far it is ahead of and behind the default head
// and who wrote its head commit.
std::vector<ordered_json> branch_table_rows(const std::vector<BranchInfo>& rows,
                                            const std::optional<CommitId>& default_head,
                                            const std::vector<CommitRef>& commits);

// --- commit log -------------------------------------------------------------------
struct LogRow {
  LogItem item;
  uint64_t key_count = 0;  // keys in the state the commit produced
};
std::vector<std::string> log_lines(const std::vector<LogRow>& rows);
std::vector<ordered_json> log_rows(const std::vector<LogRow>& rows);

// --- entries, hits, lessons, diffs --------------------------------------------------
using EntryPairs = std::vector<std::pair<std::string, EntryRef>>;
std::vector<std::string> entry_lines(const EntryPairs& pairs);
std::vector<ordered_json> entry_rows(const EntryPairs& pairs);
std::vector<std::string> search_lines(const std::vector<Hit>& hits);
std::vector<ordered_json> search_rows(const std::vector<Hit>& hits);
std::vector<std::string> lesson_lines(const std::vector<ordered_json>& rows);
std::vector<std::string> diff_lines(const std::vector<DiffChange>& changes);
// {"key", "kind"} per change.
std::vector<ordered_json> diff_rows(const std::vector<DiffChange>& changes);
// --- flags -------------------------------------------------------------------------
// "{branch} (by {by})" per row: the empty text for a missing branch, "?" for
// a missing writer.
std::vector<std::string> branch_by_label(const ordered_json& rows);
// One line per flag of the scan; "nothing to look at in `{ns}`" without any.
std::vector<std::string> flag_lines(const std::vector<ordered_json>& flags, const std::string& ns);

}  // namespace zelvane::exec
