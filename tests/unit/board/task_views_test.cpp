// Task views, readiness and the list action's filters.
#include "board/task_views.h"

#include <gtest/gtest.h>

#include "board/claim_actions.h"
#include "board/task_actions.h"
#include "board_fixture.h"

namespace zelvane::board {
namespace {

struct Views : BoardFixture {
  void add(const std::string& id, std::vector<std::string> deps = {}, std::optional<std::string> writer = {}) {
    NewTask t;
    t.title = "Task " + id;
    t.id = id;
    t.depends_on = std::move(deps);
    ASSERT_TRUE(task_add(store, "main", ns, t, writer).ok()) << id;
  }
  std::vector<std::string> ids(std::string_view filter) {
    auto r = task_list(claims, *store, "main", ns, filter);
    std::vector<std::string> out;
    for (const auto& v : (*r)["tasks"]) out.push_back(v["id"]);
    return out;
  }
};

TEST_F(Views, ReadinessAndFilters) {
  add("1");
  add("2", {"1"});
  add("3", {"2"});
  // Written past the board's checks: a dependency that names no task.
  ASSERT_TRUE(store_put(*store, "main", task_key(ns, "4"),
                        PutRequest(std::string(R"({"title":"Task 4","depends_on":["ghost"]})"))).ok());
  ASSERT_TRUE(task_release_or_done(claims, store, "main", task_key(ns, "1"), Claimant{"me", ""}, NewStatus::Done).ok());
  EXPECT_EQ(ids("ready"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(ids("unfinished"), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(ids("done"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(ids("all"), (std::vector<std::string>{"1", "2", "3", "4"}));
  auto blocked = task_list(claims, *store, "main", ns, "blocked");
  ASSERT_TRUE(blocked.ok());
  EXPECT_EQ(keys_of(*blocked), (Keys{"action", "namespace", "branch", "status", "count", "tasks", "omitted"}));
  EXPECT_EQ((*blocked)["tasks"][0].dump(),
            R"({"id":"3","key":"proj:task:3","title":"Task 3","status":"open","depends_on":["2"],"by":null,"ready":false,"blocked_by":["2"]})");
  // A dependency that names no task blocks.
  EXPECT_EQ((*blocked)["tasks"][1]["blocked_by"], (ordered_json{"ghost"}));
  // A done task's view has no readiness.
  auto done = task_list(claims, *store, "main", ns, "done");
  EXPECT_EQ((*done)["tasks"][0].dump(),
            R"({"id":"1","key":"proj:task:1","title":"Task 1","status":"done","done_by":"me","by":"me"})");
}

TEST_F(Views, EffectiveStatusComesFromTheClaimsTable) {
  add("a", {}, std::string("w"));
  const auto key = task_key(ns, "a");
  ASSERT_TRUE(task_claim(claims, store, "main", key, Claimant{"unknown client", ""}, 100).outcome.ok());
  clock->advance_ticks(40 * kTicksPerSecond - 1);
  auto claimed = task_list(claims, *store, "main", ns, "claimed");
  EXPECT_EQ((*claimed)["tasks"][0].dump(),
            R"({"id":"a","key":"proj:task:a","title":"Task a","status":"claimed","held_by":"unknown client","seconds_left":61,"by":"unknown client","ready":true})");
  clock->advance_seconds(61);
  EXPECT_EQ(ids("claimed"), std::vector<std::string>{});
  auto open = task_list(claims, *store, "main", ns, "open");
  EXPECT_EQ((*open)["tasks"][0]["status"], "open");
  EXPECT_FALSE((*open)["tasks"][0].contains("held_by"));
}

TEST_F(Views, ListCapsViewsAndSortsIdsAsText) {
  for (int i = 1; i <= 250; ++i) ASSERT_TRUE(store_put(*store, "main", task_key(ns, std::to_string(i)),
                                                       PutRequest(std::string(R"({"title":"x","status":"open"})"))).ok());
  auto r = task_list(claims, *store, "main", ns, "unfinished");
  EXPECT_EQ((*r)["count"], 250);
  EXPECT_EQ((*r)["tasks"].size(), 200u);
  EXPECT_EQ((*r)["omitted"], 50);
  EXPECT_EQ((*r)["tasks"][0]["id"], "1");
  EXPECT_EQ((*r)["tasks"][1]["id"], "10");
}

TEST_F(Views, UnknownFilter) {
  EXPECT_EQ(task_list(claims, *store, "main", ns, "pending").error().text(),
            "`status` must be open, claimed, done, unfinished, ready, blocked or all; got `pending`");
}

TEST_F(Views, ViewOfOddValues) {
  ASSERT_TRUE(store_put(*store, "main", task_key(ns, "n"), PutRequest(std::string(R"({"depends_on":[1,"x"]})"))).ok());
  auto e = store_get(*store, "main", task_key(ns, "n")).value();
  EXPECT_EQ(task_view(claims, "elsewhere:n", *e, task_prefix(ns)).dump(),
            R"({"id":"elsewhere:n","key":"elsewhere:n","title":null,"status":"open","depends_on":["x"],"by":null})");
}

TEST(NowReady, OnlyTasksWhoseLastBlockerWentAway) {
  const BlockersMap before{{"a", {"t"}}, {"b", {}}, {"c", {"t", "u"}}};
  const BlockersMap after{{"a", {}}, {"b", {}}, {"c", {"u"}}, {"new", {}}};
  EXPECT_EQ(now_ready(before, after), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace zelvane::board
