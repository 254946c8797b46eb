// The text of `log --graph`: one row per commit with the lanes on the left,
// the short id, sequence number, branch badges and tags, the message and its
// writer aligned in a second column; connector rows; a row per discarded
// branch at its fork point; and a note on older commits left out. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/json_fields.h"
#include "render/style.h"

namespace zelvane::render {

// The records read from the graph value. Texts point into that value.
struct GraphCommit {
  std::string_view commit;
  std::vector<std::string_view> parents;
  uint64_t seq = 0;
  std::string_view message;
  std::optional<std::string_view> by;
  bool fork_point = false;
};
struct GraphBranch {
  std::string_view head;
  std::string_view name;
  bool is_default = false;
};
struct GraphDiscard {
  std::string_view forked_at;
  std::string_view name;
  uint64_t commits = 0;
  std::optional<std::string_view> lesson;
};

std::vector<GraphCommit> read_graph_commits(const Json& graph);
std::vector<GraphBranch> read_graph_branches(const Json& graph);
std::vector<GraphDiscard> read_graph_discards(const Json& graph);

// A row before alignment: plain (a finished line) or two columns.
struct GraphRow {
  std::string left;   // the whole line for a plain row
  std::string right;  // the message and writer, possibly painted
  size_t left_width = 0;
  bool plain = true;
};

// Pads every two-column row so that their second columns start together.
std::vector<std::string> align_graph_rows(const std::vector<GraphRow>& rows);

// The lines of the graph; null or a non-object gives none.
std::vector<std::string> render_log_graph(const Json& graph, const TermStyle& style);

}  // namespace zelvane::render
