// The history graph of `log --graph`: the lane model's connector rows, and
// the whole text for the sample history in box-drawing and ASCII glyphs.
#include <gtest/gtest.h>

#include "render/graph_lanes.h"
#include "render/history_graph.h"

namespace zelvane::render {
namespace {

using Lines = std::vector<std::string>;

TermStyle glyphs(bool unicode, bool colour = false) {
  TermStyle s;
  s.unicode = unicode;
  s.colour = colour;
  return s;
}

std::string id(char c) { return std::string(64, c); }

// A merge on main of a branch written once, both from one fork point.
Json sample_graph() {
  Json g = Json::parse(R"({"commits":[],"omitted":0,"branches":[],"discarded":[]})");
  g["commits"].push_back({{"commit", id('a')}, {"parents", {id('b'), id('f')}}, {"seq", 4},
                          {"message", "merge try-eu"}, {"changes", 1}, {"by", "agent-a"}, {"fork_point", false}});
  g["commits"].push_back({{"commit", id('f')}, {"parents", {id('b')}}, {"seq", 4}, {"message", "eu rules"},
                          {"changes", 1}, {"by", "agent-b"}, {"fork_point", false}});
  g["commits"].push_back({{"commit", id('b')}, {"parents", Json::array()}, {"seq", 3},
                          {"message", "first decision"}, {"changes", 1}, {"by", "agent-a"}, {"fork_point", true}});
  g["branches"].push_back({{"name", "main"}, {"head", id('a')}, {"is_default", true}});
  return g;
}

TEST(HistoryGraph, SampleInBoxDrawingGlyphs) {
  EXPECT_EQ(render_log_graph(sample_graph(), glyphs(true)),
            (Lines{"● aaaaaaaaaaaa  seq 4  [main]  merge  merge try-eu  by agent-a",
                   "├─╮",
                   "│ ● ffffffffffff  seq 4               eu rules  by agent-b",
                   "├─╯",
                   "● bbbbbbbbbbbb  seq 3  fork point     first decision  by agent-a"}));
}

TEST(HistoryGraph, SampleInAsciiGlyphs) {
  EXPECT_EQ(render_log_graph(sample_graph(), glyphs(false)),
            (Lines{"* aaaaaaaaaaaa  seq 4  [main]  merge  merge try-eu  by agent-a",
                   "|-\\",
                   "| * ffffffffffff  seq 4               eu rules  by agent-b",
                   "|-/",
                   "* bbbbbbbbbbbb  seq 3  fork point     first decision  by agent-a"}));
}

TEST(HistoryGraph, ColourKeepsTheAlignment) {
  Lines lines = render_log_graph(sample_graph(), glyphs(true, true));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "\x1b[38;2;61;220;151m●\x1b[0m \x1b[38;2;28;114;147maaaaaaaaaaaa\x1b[0m  \x1b[38;2;28;114;147mseq 4\x1b[0m  "
            "\x1b[38;2;242;246;249;48;2;33;41;92m main \x1b[0m  \x1b[38;2;61;220;151mmerge\x1b[0m  "
            "\x1b[38;2;158;179;194mmerge try-eu\x1b[0m  \x1b[38;2;28;114;147mby agent-a\x1b[0m");
  EXPECT_EQ(lines[1], "\x1b[38;2;28;114;147m├─\x1b[0m\x1b[38;2;28;114;147m╮ \x1b[0m");
  EXPECT_TRUE(lines[2].find("seq 4\x1b[0m               \x1b[38;2;158;179;194meu rules") != std::string::npos);
}

TEST(HistoryGraph, NoGraphGivesNoLinesAndOmittedCommitsANote) {
  EXPECT_EQ(render_log_graph(Json(), glyphs(true)), Lines{});
  EXPECT_EQ(render_log_graph(Json::parse(R"({"commits":[],"omitted":3})"), glyphs(false)),
            (Lines{"... 3 older commits not shown; --limit shows more"}));
  EXPECT_EQ(render_log_graph(Json::parse(R"({"omitted":1})"), glyphs(true)),
            (Lines{"… 1 older commit not shown; --limit shows more"}));
  EXPECT_EQ(render_log_graph(Json::parse(R"({"omitted":0})"), glyphs(true)), Lines{});
  EXPECT_EQ(render_log_graph(Json::parse(R"({"omitted":"2"})"), glyphs(true)), Lines{});
}

TEST(HistoryGraph, DiscardedBranchesBadgesAndBareCommits) {
  Json g = Json::parse(R"({"commits":[
      {"commit":"c2","parents":["c1"],"seq":2,"message":"","fork_point":false},
      {"commit":"c1","parents":[],"seq":1,"message":"start","by":null,"fork_point":true},
      "not an object"],
    "branches":[{"name":"main","head":"c2","is_default":true},{"name":"eu","head":"c2"},{"name":"gone","head":"zz"}],
    "discarded":[{"name":"try-a","forked_at":"c1","commits":1,"lesson":"slow"},
                 {"name":"try-b","forked_at":"c1","commits":2}]})");
  EXPECT_EQ(render_log_graph(g, glyphs(false)),
            (Lines{"* c2  seq 2  [main]  [eu]",
                   "|-x discarded try-a (1 commit)  lesson: slow",
                   "|-x discarded try-b (2 commits)",
                   "* c1  seq 1  fork point    start",
                   "*   seq 0"}));
}

TEST(GraphLanes, ConnectorRows) {
  TermStyle u = glyphs(true);
  LaneList three = {std::string_view("p"), std::string_view("q"), std::string_view("r")};
  EXPECT_EQ(draw_connector_row(three, 0, {1}, Corner::kSplit, u), "├─╮ │");
  EXPECT_EQ(draw_connector_row(three, 0, {2}, Corner::kSplit, u), "├─┼─╮");
  LaneList gap = {std::string_view("p"), std::string_view("q"), std::nullopt, std::string_view("s")};
  EXPECT_EQ(draw_connector_row(gap, 0, {1, 3}, Corner::kSplit, u), "├─╮───╮");
  EXPECT_EQ(draw_connector_row(three, 1, {2}, Corner::kJoin, u), "│ ├─╯");
  EXPECT_EQ(draw_connector_row(three, 0, {2}, Corner::kSplit, glyphs(false)), "|-+-\\");
  LaneList past_end = {std::string_view("p")};
  EXPECT_EQ(draw_connector_row(past_end, 0, {1}, Corner::kJoin, glyphs(false)), "|-/");
}

TEST(GraphLanes, RootFreesItsLaneAndTheNextCommitTakesTheLowest) {
  TermStyle u = glyphs(true);
  GraphLanes lanes(u);
  std::optional<std::string> row;
  EXPECT_EQ(lanes.enter_commit("x", row), 0u);
  lanes.leave_commit(0, {}, row);
  EXPECT_EQ(lanes.lane_count(), 0u);
  EXPECT_EQ(lanes.enter_commit("y", row), 0u);
  lanes.leave_commit(0, {"p"}, row);
  EXPECT_FALSE(row);
  // A merge in column 0 with lane 1 taken and nothing free further right
  // opens lane 2.
  EXPECT_EQ(lanes.enter_commit("z", row), 1u);
  lanes.leave_commit(1, {"q"}, row);
  EXPECT_EQ(lanes.enter_commit("p", row), 0u);
  lanes.leave_commit(0, {"r", "s"}, row);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, "├─┼─╮");
  EXPECT_EQ(lanes.lane_count(), 3u);
}

}  // namespace
}  // namespace zelvane::render
