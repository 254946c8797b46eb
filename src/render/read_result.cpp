// Choosing the rendering of a store operation's result.
#include "render/read_result.h"

#include <optional>
#include <utility>
#include <variant>

#include "render/board_rows.h"
#include "render/history_graph.h"
#include "render/stats.h"
#include "render/tables.h"

namespace zelvane::render {
namespace {

// The member of an object result, or null (the renderers read null as empty).
const Json& member_or_null(const Json& json, std::string_view key) {
  static const Json kNull;
  const Json* m = member(json, key);
  return m ? *m : kNull;
}

}  // namespace

std::vector<std::string> paint_first_word(const std::vector<std::string>& lines, Role role, const TermStyle& style) {
  std::vector<std::string> out = shown_lines(lines, style);
  if (out.empty()) return out;
  std::string& first = out.front();
  size_t blank = first.find(' ');
  if (blank == std::string::npos) return out;
  std::string painted = paint(style, role, std::string_view(first).substr(0, blank));
  painted += first.substr(blank);
  first = std::move(painted);
  return out;
}

std::optional<std::vector<std::string>> rendered_apart(const Command& command, const OperationOutput& output,
                                                       const TermStyle& style) {
  const Json& json = output.json;
  if (const auto* ls = std::get_if<command::Ls>(&command)) return render_keys_lines(output, ls->full, style);
  if (const auto* at = std::get_if<command::At>(&command)) {
    if (!at->key) return render_keys_lines(output, at->full, style);
    return std::nullopt;
  }
  if (std::holds_alternative<command::Fork>(command) || std::holds_alternative<command::Merge>(command))
    return paint_first_word(output.lines, Role::kAccent, style);
  if (std::holds_alternative<command::Discard>(command)) return paint_first_word(output.lines, Role::kWarn, style);
  if (std::holds_alternative<command::Facts>(command)) return render_facts_lines(json, style);
  if (std::holds_alternative<command::Stats>(command)) return render_stats_lines(member_or_null(json, "stats"), style);
  if (std::holds_alternative<command::Branches>(command)) return render_branches_lines(json, style);
  if (const auto* log = std::get_if<command::Log>(&command)) {
    return log->graph ? render_log_graph(member_or_null(json, "graph"), style) : render_log_lines(output, style);
  }
  if (std::holds_alternative<command::Diff>(command)) return render_diff_lines(json, style);
  // Rows of stored text, rebuilt from their cells when control characters are
  // escaped so that no stored text can break or forge a row.
  if (!style.escape_controls) return std::nullopt;
  const Json& result = member_or_null(json, "result");
  if (std::holds_alternative<command::Find>(command)) return find_rows(list_member(result, "hits"), style);
  if (const auto* task = std::get_if<command::Task>(&command);
      task && std::holds_alternative<task_action::List>(task->action))
    return task_list_rows(member_or_null(result, "tasks"), style);
  if (const auto* plan = std::get_if<command::Plan>(&command);
      plan && std::holds_alternative<plan_action::Show>(plan->action))
    return plan_board_rows(result, style);
  return std::nullopt;
}

std::vector<std::string> render_read_result(const Command& command, const OperationOutput& output,
                                            const TermStyle& style) {
  if (auto apart = rendered_apart(command, output, style)) return std::move(*apart);
  return shown_lines(output.lines, style);
}

}  // namespace zelvane::render
