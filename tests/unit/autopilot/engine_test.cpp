#include "autopilot/engine.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zelvane::autopilot {
namespace {

using Engine = EngineFixture;

TEST_F(Engine, RefusesRequestsThatCannotBeServed) {
  struct Case {
    ordered_json body;
    std::string error;
  };
  const Case cases[] = {
      {ordered_json::array(), "the request names no action"},
      {"x", "the request names no action"},
      {{{"action", 5}}, "the request names no action"},
      {{{"action", "Fork"}}, "`Fork` is not an autopilot action"},
      {{{"action", "fork"}, {"namespace", "app"}}, "the request needs `client`"},
      {{{"action", "fork"}, {"client", "claude-code"}, {"namespace", ""}}, "the request needs `namespace`"},
      {request("fork", {{"rule", ""}}), "the request needs `rule`"},
      {request("fork", {{"rule", "r"}}), "the request needs `command`"},
      {request("edit", {{"max_files", 3}}), "the request needs `file`"},
      {request("settle", {{"outcome", "PASSED"}}), "`outcome` must be passed, failed or none"},
      {request("settle", {{"outcome", ""}}), "the request needs `outcome`"},
      {{{"action", "cursor"}}, "the request needs `worktree`"},
  };
  session();
  for (const Case& c : cases) {
    auto reply = autopilot_handle(context, c.body);
    ASSERT_FALSE(reply.ok()) << c.body.dump();
    EXPECT_EQ(reply.error().status, 400u);
    EXPECT_EQ(reply.error().message, c.error);
  }
  // Refusals change nothing.
  EXPECT_EQ(store_branches(*context.store).size(), 1u);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(Engine, ForkProtectsEveryMatchingSessionAndTellsThemTheyShareIt) {
  auto a = session();
  auto b = session();
  auto other_ns = session("claude-code", "web");
  auto unnamed = session("");
  const ordered_json reply =
      handle(request("fork", {{"rule", "history-rewrite"}, {"command", "git  push --force\norigin main"}}));
  EXPECT_EQ(reply.dump(), R"({"sessions":2,"forked":["autopilot/main/1","autopilot/main/2"]})");
  EXPECT_EQ(tools::session_current_branch(*a), "autopilot/main/1");
  EXPECT_EQ(tools::session_current_branch(*b), "autopilot/main/2");
  EXPECT_EQ(tools::session_current_branch(*other_ns), "main");
  EXPECT_EQ(tools::session_current_branch(*unnamed), "main");
  const auto notices = tools::take_autopilot_notes(*a);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].dump(),
            R"({"kind":"fork","fork":"autopilot/main/1","parent":"main","rule":"history-rewrite",)"
            R"j("note":"memory forked to `autopilot/main/1` before `git push --force origin main` (rule: history-rewrite)"})j");
  EXPECT_EQ(notices[1].dump(),
            R"({"kind":"shared","sessions":2,"note":"2 sessions of this client in this project share this fork and )"
            R"(settle together; one session per project is the intended use"})");
  const auto shared = events_of("autopilot");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].detail, "2 sessions share a fork");
  EXPECT_FALSE(shared[0].branch);

  // Both already protected: nothing forks, the shared note comes again.
  const ordered_json again = handle(request("fork", {{"rule", "recursive-delete"}, {"command", "rm -rf build"}}));
  EXPECT_EQ(again["forked"], ordered_json::array());
  const auto protected_notes = tools::take_autopilot_notes(*b);
  EXPECT_EQ(protected_notes[protected_notes.size() - 2].dump(),
            R"({"kind":"protected","fork":"autopilot/main/2","note":"already protected by fork )"
            R"(`autopilot/main/2`; `rm -rf build` runs on it"})");
  EXPECT_EQ(events_of("autopilot").size(), 2u);
}

TEST_F(Engine, ARequestWithoutSessionsForksNothing) {
  EXPECT_EQ(handle(request("fork", {{"rule", "r"}, {"command", "c"}})).dump(), R"({"sessions":0,"forked":[]})");
}

TEST_F(Engine, ClientIdsMatchEveryNameTheRegistryListsForTheClient) {
  auto cline = session("@cline/core");
  ordered_json r = request("fork", {{"rule", "r"}, {"command", "c"}});
  r["client"] = "cline";
  EXPECT_EQ(handle(r)["sessions"], 1);
  r["client"] = "Cline";  // a display name given as the client
  EXPECT_EQ(handle(r)["sessions"], 1);
  r["client"] = "zed";
  EXPECT_EQ(handle(r)["sessions"], 0);
}

TEST_F(Engine, EditForksOncePastTheLimit) {
  struct Case {
    ordered_json max_files;
    int forks_at;  // the distinct file that forks
  };
  const Case cases[] = {{0, 2}, {1, 2}, {"3", 6}, {5.0, 6}, {-1, 6}, {nullptr, 6}, {3, 4}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string ns = "edits-" + std::to_string(++n);
    session("claude-code", ns);
    for (int i = 1; i <= 8; ++i) {
      ordered_json r = request("edit", {{"file", "f" + std::to_string(i)}, {"max_files", c.max_files}});
      r["namespace"] = ns;
      const ordered_json reply = handle(r);
      EXPECT_EQ(reply["forked"].size(), i == c.forks_at ? 1u : 0u) << c.max_files.dump() << " file " << i;
    }
  }
}

TEST_F(Engine, EditCountsDistinctFilesAndKeepsCountingUnderAFork) {
  auto s = session();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(handle(request("edit", {{"file", "same.py"}}))["forked"].size(), 0u);
  for (int i = 2; i <= 5; ++i) handle(request("edit", {{"file", "f" + std::to_string(i)}}));
  const ordered_json sixth = handle(request("edit", {{"file", "f6"}, {"tool_use_id", "t6"}}));
  EXPECT_EQ(sixth["forked"], ordered_json::array({"autopilot/main/1"}));
  const auto open = handle(request("open"))["open"];
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["action"], "edits to 6 files, past the limit of 5");
  EXPECT_EQ(open[0]["kind"], "edits");
  EXPECT_EQ(open[0]["rule"], "edits");
  EXPECT_EQ(handle(request("edit", {{"file", "f7"}}))["forked"].size(), 0u);
  EXPECT_EQ(s->autopilot.with([](tools::SessionAutopilot& a) { return a.edited_files.size(); }), 7u);
  EXPECT_TRUE(events_of("autopilot").empty());  // one session: no shared note

  // A settle for a shell command's id leaves the edit fork; one with no id
  // (as at Stop) settles it and starts the count again.
  EXPECT_EQ(handle(request("settle", {{"outcome", "none"}, {"tool_use_id", "other"}}))["settled"].size(), 0u);
  EXPECT_EQ(handle(request("settle", {{"outcome", "none"}}))["settled"].size(), 1u);
  EXPECT_EQ(s->autopilot.with([](tools::SessionAutopilot& a) { return a.edited_files.size(); }), 0u);
  EXPECT_FALSE(s->autopilot.with([](tools::SessionAutopilot& a) { return a.open_fork.has_value(); }));
  for (int i = 1; i <= 5; ++i) handle(request("edit", {{"file", "g" + std::to_string(i)}}));
  // The kept fork stays the session's branch; the next fork is made from it.
  EXPECT_EQ(handle(request("edit", {{"file", "g6"}}))["forked"], ordered_json::array({"autopilot/main/2"}));
}

TEST_F(Engine, EditedFilesStopGrowingAtTenThousand) {
  auto s = session();
  s->autopilot.with([](tools::SessionAutopilot& a) {
    a.open_fork = tools::OpenFork{"x", "main", "edits", "e", std::nullopt, tools::ForkKind::kEdits};
    for (size_t i = 0; i < kMaxEditedFiles; ++i) a.edited_files.insert("f" + std::to_string(i));
  });
  handle(request("edit", {{"file", "one-more"}}));
  EXPECT_EQ(s->autopilot.with([](tools::SessionAutopilot& a) { return a.edited_files.size(); }), kMaxEditedFiles);
}

TEST_F(Engine, OpenAndSettleSelectForksByToolUseId) {
  auto s = session();
  handle(request("fork", {{"rule", "r"}, {"command", "make deploy"}, {"tool_use_id", "t1"}}));
  EXPECT_EQ(handle(request("open", {{"tool_use_id", "t2"}}))["open"].size(), 0u);
  const ordered_json open = handle(request("open", {{"tool_use_id", "t1"}}));
  EXPECT_EQ(open["open"][0]["session"], tools::session_client_id(*s));
  EXPECT_EQ(handle(request("settle", {{"outcome", "passed"}, {"tool_use_id", "t2"}}))["settled"].size(), 0u);
  const ordered_json settled = handle(request("settle", {{"outcome", "passed"}, {"tool_use_id", "t1"}}));
  EXPECT_EQ(settled.dump(), R"({"settled":[{"fork":"autopilot/main/1","result":"merged","into":"main"}]})");
  EXPECT_EQ(handle(request("open"))["open"].size(), 0u);
}

TEST_F(Engine, CursorAnswersTheKeptCursorOrNull) {
  EXPECT_EQ(handle({{"action", "cursor"}, {"worktree", "/w/.git"}}).dump(), R"({"cursor":null})");
  {
    std::lock_guard lock(context.sidecar->mu);
    context.sidecar->data.reflog_cursors["/w/.git"] = 42;
  }
  EXPECT_EQ(handle({{"action", "cursor"}, {"worktree", "/w/.git"}}).dump(), R"({"cursor":42})");
}

TEST_F(Engine, AnEndedSessionLeavesTheRegistry) {
  session();
  kept.clear();
  EXPECT_EQ(handle(request("open")).dump(), R"({"open":[]})");
  EXPECT_TRUE(context.sessions->live_sessions().empty());
}

}  // namespace
}  // namespace zelvane::autopilot
