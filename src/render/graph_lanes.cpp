// Lanes, connector rows and row prefixes of the history graph.
#include "render/graph_lanes.h"

#include <algorithm>

#include "render/text.h"

namespace zelvane::render {
namespace {

// Tracks which commit id each column of the graph waits for and draws rows from that list. For
// each commit, enter_commit picks the column and may give a join row, the prefix methods draw the
// rows beside it, and leave_commit hands the column to the parents and may give a split row. The
// prefixes belong between those two calls, because leave_commit can drop the commit's column from
// the list.
constexpr GraphGlyphs kAscii{"*", "|", "/", "\\", "-", "|", "+", "x"};
constexpr GraphGlyphs kBoxes{"\u25cf", "\u2502", "\u256f", "\u256e", "\u2500", "\u251c", "\u253c", "\u00d7"};

// Appends two glyphs painted as one dim piece.
void append_pair(std::string& out, const TermStyle& style, std::string_view a, std::string_view b) {
  std::string piece;
  piece.reserve(a.size() + b.size());
  piece += a;
  piece += b;
  append_painted(out, style, Role::kDim, piece);
}

// An index past the end counts as free, so callers need no bounds check of their own.
bool occupied(const LaneList& lanes, size_t i) { return i < lanes.size() && lanes[i].has_value(); }

// A lane that the row passes straight through: its line and a blank, or two
// blanks when it is free.
void append_passing_lane(std::string& out, const TermStyle& style, const GraphGlyphs& g, bool is_occupied) {
  if (is_occupied) {
    append_painted(out, style, Role::kDim, g.line);
    out += ' ';
  } else {
    out += "  ";
  }
}

}  // namespace

const GraphGlyphs& graph_glyphs(const TermStyle& style) { return style.unicode ? kBoxes : kAscii; }

std::vector<size_t> lanes_waiting_for(const LaneList& lanes, std::string_view id) {
  std::vector<size_t> out;
  for (size_t i = 0; i < lanes.size(); ++i)
    if (lanes[i] && *lanes[i] == id) out.push_back(i);
  return out;
}

std::string draw_connector_row(const LaneList& lanes, size_t column, const std::vector<size_t>& targets,
                               Corner corner, const TermStyle& style) {
  const GraphGlyphs& g = graph_glyphs(style);
  std::string_view corner_glyph = corner == Corner::kJoin ? g.join : g.split;
  size_t last = *std::max_element(targets.begin(), targets.end());
  // Lanes right of the last target are still drawn, so their lines do not break at this row.
  size_t bound = std::max(lanes.size(), last + 1);
  std::string row;
  // With column 0, target 2 and lane 1 occupied, an uncoloured ASCII join row is "|-+-/": tee,
  // crossing, then the corner, whose trailing blank is trimmed.
  for (size_t i = 0; i < bound; ++i) {
    if (i < column || i > last) {
      append_passing_lane(row, style, g, occupied(lanes, i));
    } else if (i == column) {
      append_pair(row, style, g.tee, g.horizontal);
    } else if (i == last) {
      append_pair(row, style, corner_glyph, " ");
    } else if (std::find(targets.begin(), targets.end(), i) != targets.end()) {
      append_pair(row, style, corner_glyph, g.horizontal);
    } else if (occupied(lanes, i)) {
      append_pair(row, style, g.crossing, g.horizontal);
    } else {
      append_pair(row, style, g.horizontal, g.horizontal);
    }
  }
  return trim_end_ws(row);
}

void GraphLanes::drop_free_tail() {
  while (!lanes_.empty() && !lanes_.back()) lanes_.pop_back();
}

size_t GraphLanes::enter_commit(std::string_view id, std::optional<std::string>& join_row) {
  join_row.reset();
  std::vector<size_t> waiting = lanes_waiting_for(lanes_, id);
  if (waiting.empty()) {
    // The leftmost free lane is reused before the list grows. When none is free, column equals the
    // old size, which the appended lane makes a valid index.
    auto free = std::find(lanes_.begin(), lanes_.end(), std::nullopt);
    size_t column = static_cast<size_t>(free - lanes_.begin());
    if (free == lanes_.end()) lanes_.emplace_back();
    lanes_[column] = id;
    return column;
  }
  size_t column = waiting.front();
  if (waiting.size() > 1) {
    std::vector<size_t> others(waiting.begin() + 1, waiting.end());
    join_row = draw_connector_row(lanes_, column, others, Corner::kJoin, style_);
    // The commit's own lane keeps its id, so dropping the free tail cannot remove column. Lanes A,
    // B, A on entering A give column 0 and shrink to A, B.
    for (size_t i : others) lanes_[i].reset();
    drop_free_tail();
  }
  return column;
}

void GraphLanes::leave_commit(size_t column, const std::vector<std::string_view>& parents,
                              std::optional<std::string>& split_row) {
  split_row.reset();
  if (parents.empty()) {
    lanes_[column].reset();
  } else {
    // Another lane may already wait for this parent. The duplicate is kept, and enter_commit joins
    // the two when that parent is reached.
    lanes_[column] = parents.front();
  }
  std::vector<size_t> targets;
  for (size_t p = 1; p < parents.size(); ++p) {
    // The search starts right of the commit even if a lane to its left is free, because connector
    // rows only run rightwards. Each lane is filled before the next parent looks, so no two
    // parents share one: lanes A, B with A's parents P, Q become P, B, Q.
    size_t lane = column + 1;
    while (lane < lanes_.size() && lanes_[lane]) ++lane;
    if (lane == lanes_.size()) lanes_.emplace_back();
    lanes_[lane] = parents[p];
    targets.push_back(lane);
  }
  if (!targets.empty()) split_row = draw_connector_row(lanes_, column, targets, Corner::kSplit, style_);
  // Waits until the end because a commit without parents has just freed its column, which may be
  // the last one.
  drop_free_tail();
}

void GraphLanes::append_commit_prefix(std::string& out, size_t column, Role node_role) const {
  for (size_t i = 0; i < lanes_.size(); ++i) {
    if (i == column) {
      append_painted(out, style_, node_role, glyphs_.node);
      out += ' ';
    } else {
      append_passing_lane(out, style_, glyphs_, lanes_[i].has_value());
    }
  }
}

void GraphLanes::append_discarded_prefix(std::string& out, size_t column) const {
  for (size_t i = 0; i < lanes_.size(); ++i) {
    if (i < column) {
      append_passing_lane(out, style_, glyphs_, lanes_[i].has_value());
    } else if (i == column) {
      // From here the horizontal runs through every remaining lane to the row's end, still two
      // columns per lane. Column 0 with lane 1 occupied and lane 2 free gives "|-+---" in ASCII.
      append_pair(out, style_, glyphs_.tee, glyphs_.horizontal);
    } else if (lanes_[i]) {
      append_pair(out, style_, glyphs_.crossing, glyphs_.horizontal);
    } else {
      append_pair(out, style_, glyphs_.horizontal, glyphs_.horizontal);
    }
  }
}

}  // namespace zelvane::render
