// The result tables of diff, facts, ls / at and branches.
#include "render/tables.h"

#include <algorithm>

#include "tools/events.h"
#include "render/text.h"

namespace zelvane::render {
namespace {

// "s" unless the count is 1.
std::string_view plural_s(uint64_t n) { return n == 1 ? "" : "s"; }

// The shown text of a row's member, empty when it is not a text.
std::string shown_member(const Json& row, std::string_view key, const TermStyle& style) {
  return shown_cell(style, text_or(row, key));
}

// The start of a facts or keys row: the key painted `sub`, blanks up to the
// key column, and the two blanks before the next cell.
std::string key_cell(const Json& row, size_t key_width, const TermStyle& style) {
  std::string line;
  std::string key = shown_member(row, "key", style);
  append_painted(line, style, Role::kSub, key);
  size_t key_chars = char_count(key);
  if (key_chars < key_width) append_blanks(line, key_width - key_chars);
  line += "  ";
  return line;
}

}  // namespace

size_t widest_key(const Json& rows, size_t start, const TermStyle& style) {
  size_t width = start;
  if (!rows.is_array()) return width;
  for (const Json& row : rows)
    if (auto key = text_member(row, "key")) width = std::max(width, char_count(shown_cell(style, *key)));
  return width;
}

// --- diff ----------------------------------------------------------------------

std::string diff_row_line(const Json& row, const TermStyle& style) {
  std::string_view kind = text_or(row, "kind");
  Role role = Role::kSub;
  std::string_view sign = "~";
  if (kind == "added") {
    role = Role::kAccent;
    sign = "+";
  } else if (kind == "removed") {
    role = Role::kWarn;
    sign = "-";
  }
  std::string line;
  append_painted(line, style, role, sign);
  line += ' ';
  append_painted(line, style, role, shown_member(row, "key", style));
  line += "  ";
  append_painted(line, style, Role::kDim, shown_cell(style, kind));
  return line;
}

Lines render_diff_lines(const Json& value, const TermStyle& style) {
  const Json& changes = list_member(value, "changes");
  Lines out;
  if (!changes.empty()) {
    out.reserve(changes.size());
    for (const Json& row : changes) out.push_back(diff_row_line(row, style));
    return out;
  }
  std::string note = "no differences between ";
  note += shown_cell(style, text_or(value, "a", "?"));
  note += " and ";
  note += shown_cell(style, text_or(value, "b", "?"));
  out.push_back(paint(style, Role::kDim, note));
  return out;
}

// --- facts ---------------------------------------------------------------------

std::string fact_row_line(const Json& row, size_t key_width, const TermStyle& style) {
  std::string line = key_cell(row, key_width, style);
  std::string status;
  if (auto fact = text_member(row, "fact")) {
    Role role = *fact == "fresh" ? Role::kAccent : *fact == "stale" ? Role::kWarn : Role::kDim;
    append_painted(status, style, role, shown_cell(style, *fact));
  } else {
    append_painted(status, style, Role::kDim, "unverified");
  }
  // A painted cell counts its escape sequences towards the field of five.
  size_t status_chars = char_count(status);
  line += status;
  if (status_chars < 5) append_blanks(line, 5 - status_chars);
  line += "  ";

  std::string value = shown_cell(style, fold_text(text_or(row, "value")));
  line += take_chars(value, 80);

  if (const Json* sources = member(row, "stale_sources"); sources && sources->is_array()) {
    std::string changed = "  changed: ";
    bool first = true;
    for (const Json& source : *sources) {
      auto text = as_text(source);
      if (!text) continue;
      if (!first) changed += ", ";
      first = false;
      changed += shown_cell(style, *text);
    }
    append_painted(line, style, Role::kWarn, changed);
  }
  return line;
}

Lines render_facts_lines(const Json& value, const TermStyle& style) {
  const Json& facts = list_member(value, "facts");
  Lines out;
  if (!facts.empty()) {
    size_t width = widest_key(facts, 0, style);
    out.reserve(facts.size());
    for (const Json& row : facts) out.push_back(fact_row_line(row, width, style));
    return out;
  }
  std::string note = "no facts under `";
  note += shown_cell(style, text_or(value, "prefix"));
  note += "`; record one with `zelvane put <key> <value> --source <file>`";
  out.push_back(paint(style, Role::kDim, note));
  return out;
}

// --- keys ----------------------------------------------------------------------

std::string key_row_line(const Json& row, size_t key_width, size_t value_width, std::string_view ellipsis,
                         const TermStyle& style, bool& cut) {
  std::string line = key_cell(row, key_width, style);
  std::string value = shown_cell(style, fold_text(text_or(row, "value")));
  size_t ellipsis_chars = char_count(ellipsis);
  cut = char_count(value) > value_width;
  if (cut) {
    line += take_chars(value, value_width - ellipsis_chars);
    append_painted(line, style, Role::kDim, ellipsis);
  } else {
    line += value;
  }
  return line;
}

Lines render_keys_lines(const OperationOutput& output, bool full, const TermStyle& style) {
  const Json& keys = list_member(output.json, "keys");
  if (!style.width && (keys.empty() || !style.escape_controls)) return shown_lines(output.lines, style);
  Lines out;
  if (keys.empty()) {
    std::string note = "no keys";
    if (auto prefix = text_member(output.json, "prefix"); prefix && !prefix->empty()) {
      note += " starting with `";
      note += shown_cell(style, *prefix);
      note += '`';
    }
    note += " on ";
    note += shown_cell(style, text_or(output.json, "branch", "main"));
    out.push_back(paint(style, Role::kDim, note));
    return out;
  }
  if (full || !style.width) {
    if (!style.escape_controls) return output.lines;
    // Whole values, each row rebuilt from its cells so that no stored text
    // can break or forge a row.
    const size_t key_width = widest_key(keys, 0, style);
    out.reserve(keys.size());
    for (const Json& row : keys) out.push_back(key_cell(row, key_width, style) + shown_member(row, "value", style));
    return out;
  }
  size_t key_width = widest_key(keys, 0, style);
  size_t taken = key_width + 2;
  size_t terminal = *style.width;
  size_t value_width = std::max<size_t>(terminal > taken ? terminal - taken : 0, 16);
  std::string_view ellipsis = style.unicode ? "\u2026" : "...";

  out.reserve(keys.size() + 1);
  uint64_t cut_rows = 0;
  for (const Json& row : keys) {
    bool cut = false;
    out.push_back(key_row_line(row, key_width, value_width, ellipsis, style, cut));
    if (cut) ++cut_rows;
  }
  if (cut_rows > 0) {
    std::string note = std::to_string(cut_rows);
    note += " value";
    note += plural_s(cut_rows);
    note += " cut to fit the terminal; --full shows them whole";
    out.push_back(paint(style, Role::kDim, note));
  }
  return out;
}

// --- log -----------------------------------------------------------------------

std::string log_row_text(std::string_view short_id, uint64_t seq, uint64_t op_count, std::string_view message) {
  std::string line(short_id);
  line += "\tseq " + std::to_string(seq) + "\t" + std::to_string(op_count) + " op(s)\t";
  line += message;
  return line;
}

Lines render_log_lines(const OperationOutput& output, const TermStyle& style) {
  if (!style.escape_controls) return output.lines;
  Lines out;
  for (const Json& row : list_member(output.json, "commits")) {
    out.push_back(log_row_text(text_or(row, "id").substr(0, 12), count_or_zero(row, "seq"),
                               count_or_zero(row, "op_count"), shown_member(row, "message", style)));
  }
  return out;
}

// --- branches ------------------------------------------------------------------

std::string branch_row_line(const Json& row, size_t name_width, std::string_view default_name,
                            const TermStyle& style) {
  std::string line;
  std::string name = shown_member(row, "name", style);
  append_bold(line, style, Role::kSub, name);
  if (name.size() < name_width) append_blanks(line, name_width - name.size());
  line += "  ";
  append_painted(line, style, Role::kDim, take_chars(shown_member(row, "head", style), 12));
  line += "  ";
  append_painted(line, style, Role::kDim, "seq " + std::to_string(count_or_zero(row, "seq")));
  line += "  ";
  uint64_t keys = count_or_zero(row, "key_count");
  line += std::to_string(keys);
  line += " key";
  line += plural_s(keys);
  line += "  ";

  bool is_default = flag_member(row, "is_default");
  if (is_default) {
    append_badge(line, style, Badge::kDefault, "default");
  } else {
    uint64_t ahead = count_or_zero(row, "ahead");
    uint64_t behind = count_or_zero(row, "behind");
    std::string status;
    Role role = Role::kDim;
    if (ahead > 0 && behind > 0) {
      status = std::to_string(ahead) + " ahead, " + std::to_string(behind) + " behind ";
      role = Role::kWarn;
    } else if (ahead > 0) {
      status = std::to_string(ahead) + " ahead of ";
      role = Role::kAccent;
    } else if (behind > 0) {
      status = std::to_string(behind) + " behind ";
      role = Role::kWarn;
    } else {
      status = "same as ";
    }
    status += default_name;
    append_painted(line, style, role, status);
  }
  if (!is_default) {
    if (auto forked = count_member(row, "forked_at_seq")) {
      line += "  ";
      append_painted(line, style, Role::kDim, "forked at seq " + std::to_string(*forked));
    }
  }
  if (auto by = text_member(row, "written_by")) {
    line += "  ";
    append_painted(line, style, Role::kDim, "last written by " + shown_cell(style, tools::client_display_name(*by)));
  }
  return line;
}

Lines render_branches_lines(const Json& value, const TermStyle& style) {
  Lines out;
  const Json* rows = member(value, "branches");
  if (!rows || !rows->is_array()) return out;
  size_t name_width = 0;
  std::string default_name;
  bool default_found = false;
  for (const Json& row : *rows) {
    auto name = text_member(row, "name");
    if (name) name_width = std::max(name_width, shown_cell(style, *name).size());
    if (!default_found && flag_member(row, "is_default")) {
      default_found = true;
      default_name = shown_cell(style, name.value_or("main"));
    }
  }
  if (!default_found) default_name = "main";
  out.reserve(rows->size());
  for (const Json& row : *rows) out.push_back(branch_row_line(row, name_width, default_name, style));
  return out;
}

}  // namespace zelvane::render
