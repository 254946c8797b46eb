// Composing the rows of the history graph.
#include "render/history_graph.h"

#include <algorithm>
#include <unordered_map>

#include "tools/events.h"
#include "render/graph_lanes.h"
#include "render/text.h"

namespace zelvane::render {
namespace {

std::string_view plural(uint64_t n) { return n == 1 ? "" : "s"; }

// Objects of the list member, each element that is not an object read as an
// empty object.
template <typename Record, typename Read>
std::vector<Record> read_list(const Json& graph, std::string_view key, Read read) {
  std::vector<Record> out;
  const Json& list = list_member(graph, key);
  out.reserve(list.size());
  for (const Json& element : list) out.push_back(read(element));
  return out;
}

// Adds `chip` to the left text, after two blanks unless it is the first.
void add_chip(std::string& left, size_t& width, bool& first, std::string_view painted, size_t plain_chars) {
  if (!first) {
    left += "  ";
    width += 2;
  }
  first = false;
  left += painted;
  width += plain_chars;
}

}  // namespace

std::vector<GraphCommit> read_graph_commits(const Json& graph) {
  return read_list<GraphCommit>(graph, "commits", [](const Json& e) {
    GraphCommit c;
    c.commit = text_or(e, "commit");
    for (const Json& p : list_member(e, "parents"))
      if (auto id = as_text(p)) c.parents.push_back(*id);
    c.seq = count_or_zero(e, "seq");
    c.message = text_or(e, "message");
    c.by = text_member(e, "by");
    c.fork_point = flag_member(e, "fork_point");
    return c;
  });
}

std::vector<GraphBranch> read_graph_branches(const Json& graph) {
  return read_list<GraphBranch>(graph, "branches", [](const Json& e) {
    return GraphBranch{text_or(e, "head"), text_or(e, "name"), flag_member(e, "is_default")};
  });
}

std::vector<GraphDiscard> read_graph_discards(const Json& graph) {
  return read_list<GraphDiscard>(graph, "discarded", [](const Json& e) {
    return GraphDiscard{text_or(e, "forked_at"), text_or(e, "name"), count_or_zero(e, "commits"),
                        text_member(e, "lesson")};
  });
}

std::vector<std::string> align_graph_rows(const std::vector<GraphRow>& rows) {
  size_t widest = 0;
  for (const GraphRow& row : rows)
    if (!row.plain) widest = std::max(widest, row.left_width);
  std::vector<std::string> out;
  out.reserve(rows.size() + 1);
  for (const GraphRow& row : rows) {
    if (row.plain) {
      out.push_back(row.left);
    } else if (row.right.empty()) {
      out.push_back(trim_end_ws(row.left));
    } else {
      std::string line = row.left;
      append_blanks(line, widest - row.left_width + 2);
      line += row.right;
      out.push_back(std::move(line));
    }
  }
  return out;
}

std::vector<std::string> render_log_graph(const Json& graph, const TermStyle& style) {
  if (!graph.is_object()) return {};
  std::vector<GraphCommit> commits = read_graph_commits(graph);
  std::vector<GraphBranch> branches = read_graph_branches(graph);
  std::vector<GraphDiscard> discards = read_graph_discards(graph);

  // Branches by head and discards by fork commit, each in list order.
  std::unordered_map<std::string_view, std::vector<const GraphBranch*>> branches_at;
  for (const GraphBranch& b : branches) branches_at[b.head].push_back(&b);
  std::unordered_map<std::string_view, std::vector<const GraphDiscard*>> discards_at;
  for (const GraphDiscard& d : discards) discards_at[d.forked_at].push_back(&d);

  const GraphGlyphs& glyphs = graph_glyphs(style);
  GraphLanes lanes(style);
  std::vector<GraphRow> rows;
  rows.reserve(commits.size() * 2);
  std::optional<std::string> connector;

  for (const GraphCommit& c : commits) {
    size_t column = lanes.enter_commit(c.commit, connector);
    if (connector) rows.push_back(GraphRow{std::move(*connector)});

    if (auto found = discards_at.find(c.commit); found != discards_at.end()) {
      for (const GraphDiscard* d : found->second) {
        std::string line;
        lanes.append_discarded_prefix(line, column);
        append_painted(line, style, Role::kWarn, glyphs.discarded_end);
        line += ' ';
        std::string text = "discarded " + shown_cell(style, d->name) + " (" + std::to_string(d->commits) + " commit";
        text += plural(d->commits);
        text += ')';
        append_painted(line, style, Role::kWarn, text);
        if (d->lesson) append_painted(line, style, Role::kDim, "  lesson: " + shown_cell(style, *d->lesson));
        rows.push_back(GraphRow{std::move(line)});
      }
    }

    bool merge = c.parents.size() >= 2;
    GraphRow row;
    row.plain = false;
    lanes.append_commit_prefix(row.left, column, merge || c.fork_point ? Role::kAccent : Role::kSub);
    row.left_width = 2 * lanes.lane_count();
    bool first = true;
    std::string id = shown_cell(style, take_chars(c.commit, 12));
    add_chip(row.left, row.left_width, first, paint(style, Role::kDim, id), char_count(id));
    std::string seq = "seq " + std::to_string(c.seq);
    add_chip(row.left, row.left_width, first, paint(style, Role::kDim, seq), seq.size());
    if (auto found = branches_at.find(c.commit); found != branches_at.end()) {
      for (const GraphBranch* b : found->second) {
        std::string name = shown_cell(style, b->name);
        add_chip(row.left, row.left_width, first,
                 paint_badge(style, b->is_default ? Badge::kDefault : Badge::kOther, name), char_count(name) + 2);
      }
    }
    if (merge) add_chip(row.left, row.left_width, first, paint(style, Role::kAccent, "merge"), 5);
    if (c.fork_point) add_chip(row.left, row.left_width, first, paint(style, Role::kAccent, "fork point"), 10);

    if (!c.message.empty()) append_painted(row.right, style, Role::kSub, shown_cell(style, c.message));
    if (c.by) {
      if (!row.right.empty()) row.right += "  ";
      append_painted(row.right, style, Role::kDim, "by " + shown_cell(style, tools::client_display_name(*c.by)));
    }
    rows.push_back(std::move(row));

    lanes.leave_commit(column, c.parents, connector);
    if (connector) rows.push_back(GraphRow{std::move(*connector)});
  }

  std::vector<std::string> out = align_graph_rows(rows);
  if (auto omitted = count_member(graph, "omitted"); omitted && *omitted > 0) {
    std::string note = style.unicode ? "\u2026 " : "... ";
    note += std::to_string(*omitted);
    note += " older commit";
    note += plural(*omitted);
    note += " not shown; --limit shows more";
    out.push_back(paint(style, Role::kDim, note));
  }
  return out;
}

}  // namespace zelvane::render
