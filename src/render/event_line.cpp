// Event lines for `zelvane watch`.
#include "render/event_line.h"

#include <array>

#include "render/event_time.h"
#include "render/text.h"

namespace zelvane::render {
namespace {

// Builds the text line for one daemon event. The painted time comes first, then either a presence
// sentence that returns early, or a client and an operation column followed by whichever of key,
// detail, branch and failure apply. Event text goes through shown before it is painted, and column
// widths are taken from that unpainted text, so colour codes cannot shift the columns. The two
// word tables here choose the operation's colour.
constexpr std::array<std::string_view, 10> kGrowth = {"fork",  "done",   "plan",   "merge",   "claim",
                                                     "ready", "resume", "lesson", "handoff", "maintain"};
constexpr std::array<std::string_view, 6> kRemoval = {"del", "flag", "delete", "reopen", "discard", "release"};

// The columns of an operation line, in bytes (a fill counts bytes, not
// characters, so the columns are those of the byte counts).
constexpr size_t kClientColumn = 14;
constexpr size_t kOperationColumn = 9;

bool one_of(std::string_view word, auto const& words) {
  for (std::string_view w : words)
    if (w == word) return true;
  return false;
}

// Blanks up to `column` bytes after a text of `bytes` bytes.
void fill_to(std::string& out, size_t bytes, size_t column) {
  // A text that reaches or passes the column gets no fill and is not cut. In the 9-byte operation
  // column "merge" gets four blanks and "maintain" one.
  if (bytes < column) append_blanks(out, column - bytes);
}

}  // namespace

Role operation_role(std::string_view operation) {
  // Matches are whole words and case-sensitive.
  if (one_of(operation, kGrowth)) return Role::kAccent;
  if (one_of(operation, kRemoval)) return Role::kWarn;
  return Role::kSub;
}

std::string format_event_line(const Event& e, const TermStyle& style) {
  std::string line;
  append_painted(line, style, Role::kDim, shown(style, event_time_text(e.time)));
  line += "  ";
  std::string client = shown(style, e.client);

  if (e.kind == "connected") {
    append_painted(line, style, Role::kAccent, style.unicode ? "\u25cf" : "*");
    line += ' ';
    append_bold(line, style, Role::kSub, client);
    line += " connected";
    if (e.namespace_) append_painted(line, style, Role::kDim, "  project " + shown(style, *e.namespace_));
    return line;
  }
  if (e.kind == "disconnected") {
    append_painted(line, style, Role::kDim, style.unicode ? "\u25cb" : "o");
    line += ' ';
    append_painted(line, style, Role::kSub, client);
    line += " disconnected";
    return line;
  }

  append_painted(line, style, Role::kSub, client);
  fill_to(line, client.size(), kClientColumn);
  line += "  ";
  std::string operation = e.operation ? shown(style, *e.operation) : "?";
  // The colour is looked up from the raw word, while the shown form is printed and measured. A
  // missing operation prints "?" and falls through to kSub.
  append_painted(line, style, operation_role(e.operation.value_or("?")), operation);
  fill_to(line, operation.size(), kOperationColumn);
  if (e.key) {
    line += "  ";
    append_painted(line, style, Role::kSub, shown(style, *e.key));
  }
  if (e.detail) {
    line += "  ";
    Role role = *e.detail == "fresh" ? Role::kAccent : *e.detail == "stale" ? Role::kWarn : Role::kDim;
    append_painted(line, style, role, shown(style, *e.detail));
  }
  if (e.branch) {
    line += "  ";
    append_painted(line, style, Role::kDim, "on " + shown(style, *e.branch));
  }
  // Failure comes last and is added to the other parts, so a failed event still shows its key,
  // detail and branch.
  if (!e.ok) {
    line += "  ";
    append_painted(line, style, Role::kWarn, "failed: " + shown(style, e.error.value_or("unknown error")));
  }
  return line;
}

}  // namespace zelvane::render
