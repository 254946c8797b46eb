// The lane model behind `log --graph`: which column each commit is drawn in,
// how columns open, join and close, the connector rows and the prefixes of
// commit and discarded rows, in ASCII or box-drawing glyphs. The history
// graph text drives it commit by commit. Not thread-safe; one drawing per
// object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/style.h"

namespace zelvane::render {

// The glyph set: box drawing when the style allows Unicode, else ASCII.
struct GraphGlyphs {
  std::string_view node, line, join, split, horizontal, tee, crossing, discarded_end;
};
const GraphGlyphs& graph_glyphs(const TermStyle& style);

// One column of the graph: free, or the id of the commit it waits for. The
// ids point into the graph value being drawn, which outlives the lanes.
using Lane = std::optional<std::string_view>;
using LaneList = std::vector<Lane>;

enum class Corner { kJoin, kSplit };

// Indices of the lanes waiting for exactly `id`, in increasing order.
std::vector<size_t> lanes_waiting_for(const LaneList& lanes, std::string_view id);

// One connector row from `column` to `targets` (never empty; all to the
// right of `column`), without trailing white space.
std::string draw_connector_row(const LaneList& lanes, size_t column, const std::vector<size_t>& targets,
                               Corner corner, const TermStyle& style);

// The lane list of one drawing, with the steps taken for each commit.
class GraphLanes {
 public:
  explicit GraphLanes(const TermStyle& style) : style_(style), glyphs_(graph_glyphs(style)) {}

  // Steps 1 and 2: chooses the commit's column (opening a lane or taking the
  // lowest waiting one) and gives the join row when several lanes waited.
  size_t enter_commit(std::string_view id, std::optional<std::string>& join_row);
  // Steps 4 to 7: hands the column to the first parent, opens a lane for
  // every further parent and gives the split row when it opened any.
  void leave_commit(size_t column, const std::vector<std::string_view>& parents,
                    std::optional<std::string>& split_row);

  // The prefix of a commit row: the node glyph painted as `node_role`, lane
  // lines elsewhere. Two columns per lane.
  void append_commit_prefix(std::string& out, size_t column, Role node_role) const;
  // The prefix of a discarded-branch row at the commit's column.
  void append_discarded_prefix(std::string& out, size_t column) const;

  size_t lane_count() const { return lanes_.size(); }
  const LaneList& lanes() const { return lanes_; }

 private:
  void drop_free_tail();

  TermStyle style_;
  const GraphGlyphs& glyphs_;
  LaneList lanes_;
};

}  // namespace zelvane::render
