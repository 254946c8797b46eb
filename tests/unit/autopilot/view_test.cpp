#include "autopilot/view.h"

#include <gtest/gtest.h>

#include "autopilot/fork.h"
#include "autopilot/journal.h"
#include "base/shell_quote.h"
#include "engine_fixture.h"

namespace zelvane::autopilot {
namespace {

using View = EngineFixture;

TEST(ShellWord, QuotesOnlyNamesAShellWouldRead) {
  EXPECT_EQ(shell_quoted("feature/login-2.0@x%+=:,_"), "feature/login-2.0@x%+=:,_");
  EXPECT_EQ(shell_quoted("x;$(id)"), "'x;$(id)'");
  EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quoted("a b"), "'a b'");
  EXPECT_EQ(shell_quoted(""), "''");
}

TEST(OrphanRow, NamesTheTwoWaysToSettleIt) {
  EXPECT_EQ(orphan_row("feature").dump(),
            R"({"branch":"feature","why":"git branch deleted, or squash-merged: memory was not merged",)"
            R"("merge_then_discard":["zelvane merge feature --branch main",)"
            R"("zelvane discard feature --lesson \"<what it taught>\""],)"
            R"("discard":"zelvane discard feature --lesson \"<what it taught>\""})");
  EXPECT_EQ(orphan_row("x;$(id)")["discard"], "zelvane discard 'x;$(id)' --lesson \"<what it taught>\"");
}

TEST_F(View, ShowsOpenAndKeptForksOrphansAndTheJournal) {
  EXPECT_EQ(autopilot_view(context, "app").dump(),
            R"({"namespace":"app","open":[],"kept_forks":[],"orphans":[],"journal":[]})");
  auto s = session();
  auto elsewhere = session("claude-code", "web");
  ASSERT_TRUE(fork_before_risky_step(context, *s, "app", RiskyStep{"r", "make", std::nullopt, tools::ForkKind::kCommand}));
  ASSERT_TRUE(fork_before_risky_step(context, *elsewhere, "web",
                                     RiskyStep{"r", "make", std::nullopt, tools::ForkKind::kCommand}));
  for (const char* name : {"autopilot/", "autopilot", "feature", "gone"}) ASSERT_TRUE(store_fork(*context.store, "main", name).ok());
  ASSERT_TRUE(store_discard(*context.store, "gone").ok());
  {
    std::lock_guard lock(context.sidecar->mu);
    context.sidecar->data.autopilot["app"].orphans = {"feature", "gone"};
  }
  const ordered_json view = autopilot_view(context, "app");
  ASSERT_EQ(view["open"].size(), 1u);
  EXPECT_EQ(view["open"][0]["fork"], "autopilot/main/1");
  EXPECT_EQ(view["open"][0]["client"], "Claude Code");
  EXPECT_EQ(view["kept_forks"], ordered_json::array({"autopilot/", "autopilot/main/1", "autopilot/main/2"}));
  ASSERT_EQ(view["orphans"].size(), 1u);
  EXPECT_EQ(view["orphans"][0]["branch"], "feature");
  ASSERT_EQ(view["journal"].size(), 1u);
  EXPECT_EQ(view["journal"][0]["kind"], "fork");
  EXPECT_EQ(std::vector<std::string>({"order", "time", "kind", "branch", "detail"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& [key, value] : view["journal"][0].items()) keys.push_back(key);
              return keys;
            }());
}

TEST_F(View, StatusRefreshesOrphansFromTheReportedGitBranches) {
  ASSERT_TRUE(store_fork(*context.store, "main", "feature").ok());
  {
    std::lock_guard lock(context.sidecar->mu);
    context.sidecar->data.followed["/w/.git"] = {"feature", "main", "old"};
  }
  struct Case {
    ordered_json git_branches;
    std::vector<std::string> orphans;
  };
  const Case cases[] = {
      {ordered_json::array({"main"}), {"feature"}},
      {nullptr, {"feature"}},  // no array: the list stays
      {ordered_json::array({1, "main", nullptr, "feature"}), {}},
      {ordered_json::array(), {"feature", "main"}},
  };
  for (const Case& c : cases) {
    ordered_json r = {{"action", "status"}, {"namespace", "app"}, {"repo", "/w/.git"}, {"git_branches", c.git_branches}};
    const ordered_json view = handle_status_action(context, read_request<protocol::StatusRequest>(r));
    std::vector<std::string> got;
    for (const auto& row : view["orphans"]) got.push_back(row["branch"].get<std::string>());
    EXPECT_EQ(got, c.orphans) << c.git_branches.dump();
  }
  const auto status = [&](const ordered_json& r) {
    return handle_status_action(context, read_request<protocol::StatusRequest>(r));
  };
  EXPECT_EQ(status({{"action", "status"}})["namespace"], "default");
  EXPECT_EQ(status({{"action", "status"}, {"namespace", ""}})["namespace"], "");
}

TEST_F(View, SettingTheSameOrphansTwiceMarksTheStateChangedOnce) {
  set_orphans(*context.sidecar, "new", {});
  {
    std::lock_guard lock(context.sidecar->mu);
    EXPECT_FALSE(context.sidecar->changed);
    EXPECT_TRUE(context.sidecar->data.autopilot.contains("new"));
  }
  set_orphans(*context.sidecar, "app", {"a"});
  context.sidecar->changed = false;
  set_orphans(*context.sidecar, "app", {"a"});
  EXPECT_FALSE(context.sidecar->changed);
}

}  // namespace
}  // namespace zelvane::autopilot
