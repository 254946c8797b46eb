// The task list, plan board and find rows; see board_rows.h.
#include "render/board_rows.h"

#include <algorithm>
#include <array>

#include "render/tables.h"
#include "render/text.h"

namespace zelvane::render {
namespace {

// The cells of a row as the style shows them.
std::string cell(const Json& row, std::string_view key, const TermStyle& style) {
  return shown_cell(style, text_or(row, key));
}

// The text padded with blanks to `width` characters.
std::string padded(std::string text, size_t width) {
  const size_t chars = char_count(text);
  if (chars < width) append_blanks(text, width - chars);
  return text;
}

// The string elements of an array member, each a cell, joined by ", ".
std::string joined_cells(const Json& row, std::string_view key, const TermStyle& style) {
  std::string out;
  for (const Json& element : list_member(row, key)) {
    auto text = as_text(element);
    if (!text) continue;
    if (!out.empty()) out += ", ";
    out += shown_cell(style, *text);
  }
  return out;
}

}  // namespace

std::vector<std::string> task_list_rows(const Json& tasks, const TermStyle& style) {
  if (!tasks.is_array() || tasks.empty()) return {"no tasks"};
  size_t width = 0;
  for (const Json& task : tasks)
    if (auto id = text_member(task, "id")) width = std::max(width, char_count(shown_cell(style, *id)));
  std::vector<std::string> rows;
  rows.reserve(tasks.size());
  for (const Json& task : tasks) {
    std::string row = padded(cell(task, "id", style), width) + "  ";
    const std::string status = cell(task, "status", style);
    row += status;
    if (status.size() < 7) append_blanks(row, 7 - char_count(status));
    if (auto holder = text_member(task, "held_by")) row += " by " + shown_cell(style, *holder);
    row += "  ";
    row += cell(task, "title", style);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> plan_board_rows(const Json& result, const TermStyle& style) {
  const Json& tasks = list_member(result, "tasks");
  if (tasks.empty()) return {"no tasks; write a plan with `zelvane plan write`"};
  static constexpr std::array<const char*, 4> kLabels = {"ready", "claimed", "blocked", "done"};
  std::array<std::vector<std::string>, 4> groups;
  for (const Json& task : tasks) {
    const std::string head = "  " + cell(task, "id", style) + "  " + cell(task, "title", style);
    const std::string_view status = text_or(task, "status", "open");
    const Json* ready = member(task, "ready");
    if (status == "claimed") {
      const auto holder = text_member(task, "held_by");
      groups[1].push_back(head + "  (held by " + (holder ? shown_cell(style, *holder) : "someone") + ")");
    } else if (status == "done") {
      groups[3].push_back(head);
    } else if (ready && ready->is_boolean() && !ready->get<bool>()) {
      groups[2].push_back(head + "  (waiting for " + joined_cells(task, "blocked_by", style) + ")");
    } else {
      groups[0].push_back(head);
    }
  }
  std::vector<std::string> rows;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    rows.push_back(std::string(kLabels[g]) + " (" + std::to_string(groups[g].size()) + ")");
    rows.insert(rows.end(), groups[g].begin(), groups[g].end());
  }
  return rows;
}

std::vector<std::string> find_rows(const Json& hits, const TermStyle& style) {
  std::vector<std::string> rows;
  if (!hits.is_array()) return rows;
  const size_t width = widest_key(hits, 0, style);
  rows.reserve(hits.size());
  for (const Json& hit : hits) rows.push_back(padded(cell(hit, "key", style), width) + "  " + cell(hit, "snippet", style));
  return rows;
}

}  // namespace zelvane::render
