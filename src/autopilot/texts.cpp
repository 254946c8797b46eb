#include "autopilot/texts.h"

#include <cstdint>

#include "json/value.h"
#include "render/text.h"
#include "tools/events.h"

namespace zelvane::autopilot {

std::string one_line(std::string_view text) {
  std::string folded = render::fold_text(text);
  if (render::char_count(folded) <= kOneLineChars) return folded;
  std::string cut(render::take_chars(folded, kOneLineChars - 1));
  cut += "\u2026";
  return cut;
}

std::string failed_check_lesson(const tools::OpenFork& fork, const protocol::CheckOutcome& check) {
  std::string text = "autopilot: `" + fork.action + "` (rule: " + fork.rule + ") failed";
  if (check.check) {
    text += " ";
    text += render::take_chars(one_line(*check.check), 60);
  }
  if (check.timed_out) {
    text += ", timed out";
    if (check.timeout_seconds) text += " after " + std::to_string(*check.timeout_seconds) + " s";
  } else if (check.exit_code) {
    text += ", exit " + std::to_string(*check.exit_code);
  }
  if (check.last_line) {
    const std::string words = render::fold_text(*check.last_line);
    if (!words.empty()) text += ": " + std::string(render::take_chars(words, 100));
  }
  return text;
}

std::string_view fork_kind_word(tools::ForkKind kind) {
  return kind == tools::ForkKind::kEdits ? "edits" : "command";
}

ordered_json autopilot_fork_json(const tools::OpenFork& fork) {
  ordered_json view = ordered_json::object();
  view["fork"] = fork.fork;
  view["parent"] = fork.parent;
  view["rule"] = fork.rule;
  view["action"] = fork.action;
  view["kind"] = fork_kind_word(fork.kind);
  return view;
}

std::optional<ordered_json> open_fork_entry(tools::ToolSession& session,
                                            const std::optional<std::string>& tool_use_id) {
  return session.autopilot.with([&](tools::SessionAutopilot& state) -> std::optional<ordered_json> {
    if (!state.open_fork) return std::nullopt;
    if (tool_use_id && state.open_fork->tool_use_id != tool_use_id) return std::nullopt;
    ordered_json entry = autopilot_fork_json(*state.open_fork);
    entry["session"] = tools::session_client_id(session);
    return entry;
  });
}

std::optional<ordered_json> session_fork_entry(tools::ToolSession& session) {
  return session.autopilot.with([&](tools::SessionAutopilot& state) -> std::optional<ordered_json> {
    if (!state.open_fork) return std::nullopt;
    ordered_json entry = autopilot_fork_json(*state.open_fork);
    const auto name = tools::session_client_name(session);
    entry["client"] = name ? ordered_json(tools::client_display_name(*name)) : ordered_json(nullptr);
    return entry;
  });
}

}  // namespace zelvane::autopilot
