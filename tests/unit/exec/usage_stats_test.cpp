// The usage statistics view: empty, all projects summed, one project picked
// by its exact name.

#include "exec/usage_stats.h"

#include <gtest/gtest.h>

namespace zelvane::exec {
namespace {

// Counters with the first and the last of the twelve counts set.
Counters counting(uint64_t briefings, uint64_t handoffs) {
  Counters c;
  c.briefings = briefings;
  c.handoffs_picked_up = handoffs;
  return c;
}

std::string totals(uint64_t briefings, uint64_t handoffs) {
  return R"({"briefings":)" + std::to_string(briefings) +
         R"(,"briefing_bytes":0,"memory_bytes":0,"lessons_recorded":0,"lessons_served":0,"facts_fresh":0,)"
         R"("facts_stale":0,"facts_unverified":0,"claims":0,"claim_conflicts":0,"finds":0,"handoffs_picked_up":)" +
         std::to_string(handoffs) + "}";
}

TEST(UsageStatsJson, NoStatisticsOrAnUnknownProjectGiveZeroes) {
  SidecarState state;
  const std::string empty = R"({"projects":{},"total":)" + totals(0, 0) + "}";
  EXPECT_EQ(usage_stats_json(state, std::nullopt).dump(), empty);
  state.data.stats["web"]["claude"] = counting(1, 1);
  EXPECT_EQ(usage_stats_json(state, "nothing").dump(), empty);
}

TEST(UsageStatsJson, TotalsSumEveryClientOfTheProjectsShown) {
  SidecarState state;
  state.data.stats["web"]["codex"] = counting(1, 1000);
  state.data.stats["web"]["claude"] = counting(2, 2000);
  state.data.stats["Web"]["claude"] = counting(30, 30000);
  state.data.stats["api"]["zed"] = counting(400, 400000);
  state.data.stats["quiet"];  // a project without clients is still listed

  auto all = usage_stats_json(state, std::nullopt);
  std::vector<std::string> names;
  for (const auto& [name, _] : all["projects"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Web", "api", "quiet", "web"}));
  EXPECT_EQ(all["projects"]["quiet"], ordered_json::object());
  EXPECT_EQ(all["projects"]["web"].dump(),
            R"({"claude":)" + totals(2, 2000) + R"(,"codex":)" + totals(1, 1000) + "}");
  EXPECT_EQ(all["total"].dump(), totals(433, 433000));

  auto web = usage_stats_json(state, "web");
  EXPECT_EQ(web["projects"].size(), 1u);
  EXPECT_EQ(web["total"].dump(), totals(3, 3000));
  EXPECT_FALSE(state.changed) << "reading marks nothing changed";
}

}  // namespace
}  // namespace zelvane::exec
