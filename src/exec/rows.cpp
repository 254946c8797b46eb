// Listing lines and rows; see rows.h.
#include "exec/rows.h"

#include <cstdio>
#include <map>

#include "exec/readers.h"
#include "render/tables.h"
#include "tools/lessons.h"
#include "tools/rows.h"
#include "platform/unicode.h"

namespace zelvane::exec {
namespace {

// The size of a set difference, so the argument order matters: {a, b, c} against {b} gives 2, the
// other way round 0.
size_t count_missing(const std::set<CommitId>& from, const std::set<CommitId>& in) {
  size_t n = 0;
  for (const auto& id : from) n += in.count(id) == 0 ? 1 : 0;
  return n;
}

// `text`, then spaces up to `width` characters, then two spaces and `rest`.
std::string aligned(const std::string& text, size_t width, const std::string& rest) {
  std::string line = text;
  // Width is counted in code points, not bytes: "é" takes two bytes in UTF-8, and counting bytes
  // would pad its line one space short. Text at or over the width is left whole, and the check
  // keeps the unsigned subtraction from wrapping.
  const size_t chars = platform::code_point_count(text);
  if (chars < width) line.append(width - chars, ' ');
  line += "  ";
  line += rest;
  return line;
}

}  // namespace

std::vector<std::string> branch_table_lines(const std::vector<BranchInfo>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    lines.push_back((row.is_default ? "* " : "  ") + row.name + "\t" + short_commit_id(row.head) + "\tseq " +
                    std::to_string(row.seq) + "\t" + std::to_string(row.count) + " key(s)");
  }
  return lines;
}

// Builds the parent table and an index by id once, then compares the ancestor sets of each branch
// head and the default head. `commits` has to hold the history these heads reach for the counts to
// be complete; a head or base that is not in it is still listed, with null for what would have
// been read from it.
std::vector<ordered_json> branch_table_rows(const std::vector<BranchInfo>& rows,
                                            const std::optional<CommitId>& default_head,
                                            const std::vector<CommitRef>& commits) {
  const tools::CommitTable parents = tools::parent_table(commits);
  std::map<CommitId, CommitRef> table;
  for (const auto& commit : commits) table.emplace(commit->id, commit);
  // Filled when the first non-default branch needs it and reused for the later rows, so a listing
  // of the default branch alone walks no history.
  std::optional<std::set<CommitId>> default_ancestors;
  std::vector<ordered_json> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    size_t ahead = 0, behind = 0;
    // The default branch, and every branch when there is no default head, keeps 0 for both counts.
    if (default_head && !row.is_default) {
      if (!default_ancestors) default_ancestors = tools::commit_ancestors(parents, *default_head);
      const auto mine = tools::commit_ancestors(parents, row.head);
      // With default ancestors {r, a, b} and branch ancestors {r, c}, the branch is 1 ahead (c)
      // and 2 behind (a and b).
      ahead = count_missing(mine, *default_ancestors);
      behind = count_missing(*default_ancestors, mine);
    }
    const auto base = table.find(row.base);
    const auto head = table.find(row.head);
    std::optional<std::string> writer;
    if (head != table.end()) writer = first_writer(head->second->ops);
    ordered_json object = ordered_json::object();
    object["name"] = row.name;
    object["head"] = commit_id_hex(row.head);
    object["seq"] = row.seq;
    object["key_count"] = row.count;
    object["is_default"] = row.is_default;
    object["forked_at"] = commit_id_hex(row.base);
    // The base is known by id even when its commit is not listed, so just the sequence number
    // becomes null.
    object["forked_at_seq"] = base != table.end() ? ordered_json(base->second->seq) : ordered_json(nullptr);
    object["ahead"] = ahead;
    object["behind"] = behind;
    // Null both when the head commit is not in `commits` and when none of its puts names a writer.
    object["written_by"] = optional_text_value(writer);
    out.push_back(std::move(object));
  }
  return out;
}

std::vector<std::string> log_lines(const std::vector<LogRow>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    // A commit without a message shows as empty text here, while log_rows keeps the difference by
    // writing null.
    lines.push_back(render::log_row_text(short_commit_id(row.item.id), row.item.seq, row.item.op_count,
                                         row.item.message.value_or("")));
  }
  return lines;
}

std::vector<ordered_json> log_rows(const std::vector<LogRow>& rows) {
  std::vector<ordered_json> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // Starts as an array so that a commit without parents is written as [] and not null.
    ordered_json parents = ordered_json::array();
    for (const auto& parent : row.item.parents) parents.push_back(commit_id_hex(parent));
    ordered_json object = ordered_json::object();
    object["id"] = commit_id_hex(row.item.id);
    object["seq"] = row.item.seq;
    object["parents"] = std::move(parents);
    object["message"] = optional_text_value(row.item.message);
    object["op_count"] = row.item.op_count;
    object["key_count"] = row.key_count;
    out.push_back(std::move(object));
  }
  return out;
}

std::vector<std::string> entry_lines(const EntryPairs& pairs) {
  size_t width = 0;
  // A first pass finds the widest key, because every line needs the final width. For keys "a" and
  // "abcd" the width is 4, so "a" gets three spaces of padding before the two that separate the
  // columns.
  for (const auto& [key, entry] : pairs) width = std::max(width, platform::code_point_count(key));
  std::vector<std::string> lines;
  lines.reserve(pairs.size());
  // The entry is dereferenced unchecked here and in entry_rows, so a pair must not carry a null
  // one.
  for (const auto& [key, entry] : pairs) lines.push_back(aligned(key, width, tools::value_text(*entry)));
  return lines;
}

std::vector<ordered_json> entry_rows(const EntryPairs& pairs) {
  std::vector<ordered_json> out;
  out.reserve(pairs.size());
  for (const auto& [key, entry] : pairs) {
    ordered_json object = ordered_json::object();
    object["key"] = key;
    object["value"] = tools::value_text(*entry);
    out.push_back(std::move(object));
  }
  return out;
}

std::vector<std::string> search_lines(const std::vector<Hit>& hits) {
  std::vector<std::string> lines;
  lines.reserve(hits.size());
  for (const auto& hit : hits) {
    char score[64];
    // NaN and the infinities are spelled out by hand because printf's text for them varies between
    // platforms, as in "nan" and "-nan".
    if (std::isnan(hit.score)) {
      std::snprintf(score, sizeof score, "NaN");
    } else if (std::isinf(hit.score)) {
      std::snprintf(score, sizeof score, hit.score > 0 ? "inf" : "-inf");
    } else {
      // The largest 32-bit float has 39 digits before the point; with a sign, the point and six
      // decimals that is 47 characters, which fits the buffer with its terminator.
      std::snprintf(score, sizeof score, "%.6f", static_cast<double>(hit.score));
    }
    lines.push_back(std::string(score) + "\t" + hit.key);
  }
  return lines;
}

std::vector<ordered_json> search_rows(const std::vector<Hit>& hits) {
  std::vector<ordered_json> out;
  out.reserve(hits.size());
  for (const auto& hit : hits) {
    ordered_json object = ordered_json::object();
    object["key"] = hit.key;
    object["score"] = tools::float_json(hit.score);
    // A hit may come without its entry; its value is then the empty string, so the member is
    // present and a string in each row.
    object["value"] = hit.entry ? tools::value_text(*hit.entry) : std::string();
    out.push_back(std::move(object));
  }
  return out;
}

std::vector<std::string> lesson_lines(const std::vector<ordered_json>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    // Each missing member has its own fallback, so an incomplete row still gives a line and the
    // output stays in step with the input.
    lines.push_back(string_member(row, "key").value_or("") + "  " + string_member(row, "lesson").value_or("") +
                    "  (from " + string_member(row, "branch").value_or("?") + ", by " +
                    string_member(row, "by").value_or("unknown") + ")");
  }
  return lines;
}

std::vector<std::string> diff_lines(const std::vector<DiffChange>& changes) {
  std::vector<std::string> lines;
  lines.reserve(changes.size());
  for (const auto& change : changes) {
    // Any kind other than Added or Removed is shown as "~".
    const char* symbol = change.kind == DiffKind::Added ? "+" : change.kind == DiffKind::Removed ? "-" : "~";
    lines.push_back(std::string(symbol) + " " + change.key);
  }
  return lines;
}

std::vector<ordered_json> diff_rows(const std::vector<DiffChange>& changes) {
  std::vector<ordered_json> rows;
  rows.reserve(changes.size());
  for (const auto& change : changes) {
    ordered_json object = ordered_json::object();
    object["key"] = change.key;
    object["kind"] = diff_kind_word(change.kind);
    rows.push_back(std::move(object));
  }
  return rows;
}

std::vector<std::string> branch_by_label(const ordered_json& rows) {
  std::vector<std::string> labels;
  // Anything but an array gives no labels; flag_lines relies on this when it passes null for a
  // flag without branches.
  if (!rows.is_array()) return labels;
  for (const auto& row : rows) {
    labels.push_back(string_member(row, "branch").value_or("") + " (by " + string_member(row, "by").value_or("?") +
                     ")");
  }
  return labels;
}

std::vector<std::string> flag_lines(const std::vector<ordered_json>& flags, const std::string& ns) {
  std::vector<std::string> lines;
  for (const auto& flag : flags) {
    const auto kind = string_member(flag, "kind");
    const ordered_json none;
    const ordered_json& keys = flag.is_object() && flag.contains("keys") ? flag["keys"] : none;
    if (kind == "duplicate") {
      lines.push_back("the same value is under " + join_human_list(keys));
    } else if (kind == "conflicting_decisions") {
      std::string joined;
      for (const auto& label : branch_by_label(flag.contains("branches") ? flag["branches"] : none)) {
        // Unlike join_human_list, this puts " and " between all labels: three give "x and y and
        // z".
        if (!joined.empty()) joined += " and ";
        joined += label;
      }
      lines.push_back(string_member(flag, "key").value_or("") + " is decided differently on " + joined);
    } else {
      // Also reached by a flag whose kind is missing or unknown, so a new kind needs its own
      // branch above or it gets this sentence.
      lines.push_back(join_human_list(keys) + " come from the same files and disagree");
    }
  }
  // Each flag adds exactly one line, so this holds only for an empty list.
  if (lines.empty()) lines.push_back("nothing to look at in `" + ns + "`");
  return lines;
}

}  // namespace zelvane::exec
