// The stats report: golden text, zeros for anything missing, and the token
// estimate.
#include <gtest/gtest.h>

#include "render/stats.h"

namespace zelvane::render {
namespace {

using Lines = std::vector<std::string>;

TEST(StatsReport, TotalsThenOneBlockPerProjectAndClient) {
  Json stats = Json::parse(R"({
    "total":{"briefings":3,"briefing_bytes":4097,"memory_bytes":20000,"lessons_recorded":2,"lessons_served":5,
             "facts_fresh":4,"facts_stale":1,"facts_unverified":0,"claims":6,"claim_conflicts":1,
             "handoffs_picked_up":1,"finds":9},
    "projects":{"shop":{"agent-a":{"briefings":1,"briefing_bytes":5},"agent-b":{"finds":-2,"claims":"7"}},
                "empty":{},"odd":3}})");
  EXPECT_EQ(render_stats_lines(stats, TermStyle{}),
            (Lines{"all projects",
                   "  briefings  3 served, 4097 bytes (about 1025 tokens), against 20000 bytes of memory",
                   "  lessons    2 recorded, 5 served in briefings",
                   "  facts      4 fresh, 1 stale, 0 unverified when served",
                   "  tasks      6 claimed, 1 claims refused because another had it",
                   "  handoffs   1 picked up from another session through a briefing",
                   "  finds      9",
                   "",
                   "shop  agent-a",
                   "  briefings  1 served, 5 bytes (about 2 tokens), against 0 bytes of memory",
                   "  lessons    0 recorded, 0 served in briefings",
                   "  facts      0 fresh, 0 stale, 0 unverified when served",
                   "  tasks      0 claimed, 0 claims refused because another had it",
                   "  handoffs   0 picked up from another session through a briefing",
                   "  finds      0",
                   "",
                   "shop  agent-b",
                   "  briefings  0 served, 0 bytes (about 0 tokens), against 0 bytes of memory",
                   "  lessons    0 recorded, 0 served in briefings",
                   "  facts      0 fresh, 0 stale, 0 unverified when served",
                   "  tasks      0 claimed, 0 claims refused because another had it",
                   "  handoffs   0 picked up from another session through a briefing",
                   "  finds      0",
                   "",
                   "tokens are an estimate: bytes divided by 4, rounded up"}));
}

TEST(StatsReport, NullGivesNineLinesOfZeros) {
  Lines lines = render_stats_lines(Json(), TermStyle{});
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "  briefings  0 served, 0 bytes (about 0 tokens), against 0 bytes of memory");
  EXPECT_EQ(lines[8], "tokens are an estimate: bytes divided by 4, rounded up");
}

TEST(StatsReport, HeadingsPaintedOnlyWithColour) {
  TermStyle colour;
  colour.colour = true;
  Json stats = Json::parse(R"({"projects":{"web":{"claude-code":{}}}})");
  Lines lines = render_stats_lines(stats, colour);
  EXPECT_EQ(lines[0], "\x1b[1;38;2;158;179;194mall projects\x1b[0m");
  EXPECT_EQ(lines[1], "  briefings  0 served, 0 bytes (about 0 tokens), against 0 bytes of memory");
  EXPECT_TRUE(lines[8].starts_with("\x1b[1;38;2;158;179;194mweb\x1b[0m  \x1b[38;2;28;114;147m"));
}

TEST(StatsReport, TokensAreBytesOverFourRoundedUp) {
  EXPECT_EQ(token_estimate(0), 0u);
  EXPECT_EQ(token_estimate(1), 1u);
  EXPECT_EQ(token_estimate(4), 1u);
  EXPECT_EQ(token_estimate(5), 2u);
  EXPECT_EQ(token_estimate(8), 2u);
}

}  // namespace
}  // namespace zelvane::render
