#include "autopilot/follow.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zelvane::autopilot {
namespace {

class Follow : public EngineFixture {
 protected:
  Follow() {
    agent = session();
    tools::set_session_client_id(*agent, "sess-1");
  }

  ordered_json follow(ordered_json extra = ordered_json::object()) {
    ordered_json r = {{"action", "follow"},   {"session", "sess-1"}, {"namespace", "app"},
                      {"repo", "/w/.git"},    {"worktree", "/w/.git"}, {"head", "branch"},
                      {"branch", "main"},     {"from", nullptr},     {"merges", ordered_json::array()},
                      {"cursor", 100},        {"git_branches", {"main"}}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
  }

  void put(const std::string& branch, const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_put(*context.store, branch, key, PutRequest(value)).ok());
  }

  std::set<std::string> followed() {
    std::lock_guard lock(context.sidecar->mu);
    return context.sidecar->data.followed["/w/.git"];
  }

  std::optional<uint64_t> cursor() { return reflog_cursor_of(*context.sidecar, "/w/.git"); }

  std::shared_ptr<tools::ToolSession> agent;
};

TEST_F(Follow, RefusesARequestItCannotPlaceAndChangesNothing) {
  struct Case {
    ordered_json body;
    unsigned status;
    std::string error;
  };
  ordered_json no_namespace = follow();
  no_namespace.erase("namespace");
  const Case cases[] = {
      {no_namespace, 400, "the request needs `namespace`"},
      {follow({{"session", 7}}), 400, "the request needs `session`"},
      {follow({{"repo", ""}}), 400, "the request needs `repo`"},
      {follow({{"worktree", nullptr}}), 400, "the request needs `worktree`"},
      {follow({{"session", "sess-2"}}), 404, "no such session"},
      {follow({{"branch", nullptr}, {"git_branches", ordered_json::array()}}), 400, "the request needs `branch`"},
  };
  agent->autopilot.with([](tools::SessionAutopilot& state) { state.detached_noted = true; });
  context.sidecar->data.followed["/w/.git"] = {"gone"};
  put("main", "app:k", "v");
  ASSERT_TRUE(store_fork(*context.store, "main", "gone").ok());
  for (const Case& c : cases) {
    auto reply = autopilot_handle(context, c.body);
    ASSERT_FALSE(reply.ok()) << c.body.dump();
    EXPECT_EQ(reply.error().status, c.status);
    EXPECT_EQ(reply.error().message, c.error);
  }
  EXPECT_FALSE(cursor());
  EXPECT_TRUE(context.sidecar->data.autopilot["app"].orphans.empty());
  EXPECT_TRUE(agent->autopilot.with([](tools::SessionAutopilot& state) { return state.detached_noted; }));
  EXPECT_TRUE(events->events().empty());
  EXPECT_FALSE(context.sidecar->changed);
}

TEST_F(Follow, GitOnTheSessionsBranchIsOnlyRecordedAsFollowed) {
  EXPECT_EQ(handle(follow()).dump(), R"({"notes":[]})");
  EXPECT_EQ(followed(), (std::set<std::string>{"main"}));
  EXPECT_EQ(cursor(), 100u);
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(journal().empty());
}

TEST_F(Follow, ANewGitBranchForksMemoryFromTheBranchGitCameFrom) {
  put("main", "app:k", "v");
  const ordered_json reply = handle(follow({{"branch", "feature"}, {"from", "main"}}));
  const char* notice =
      R"({"kind":"follow","branch":"feature","from":"main","note":"memory forked `feature` from `main` with git"})";
  EXPECT_EQ(reply["notes"].dump(), std::string("[") + notice + "]");
  EXPECT_EQ(tools::session_current_branch(*agent), "feature");
  EXPECT_EQ(branch_head_id(*context.store, "feature").value(), branch_head_id(*context.store, "main").value());
  EXPECT_EQ(followed(), (std::set<std::string>{"feature"}));
  const auto made = events_of("follow");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].branch, "feature");
  EXPECT_EQ(made[0].detail, "forked from main");
  EXPECT_TRUE(made[0].ok);
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].kind, "follow");
  EXPECT_EQ(journal()[0].detail, "memory forked `feature` from `main` with git");
  // The agent hears of it with its next tool result, as the reply says.
  const auto queued = tools::take_autopilot_notes(*agent);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].dump(), notice);

  // Back to main: an existing branch is switched to, not forked.
  const ordered_json back = handle(follow({{"branch", "main"}, {"from", "feature"}}));
  EXPECT_EQ(back["notes"].dump(),
            R"([{"kind":"follow","branch":"main","note":"memory switched to `main` with git"}])");
  EXPECT_EQ(tools::session_current_branch(*agent), "main");
  EXPECT_EQ(events_of("follow").at(1).detail, "switched");
  EXPECT_EQ(journal().at(1).detail, "memory switched to `main` with git");
  EXPECT_EQ(followed(), (std::set<std::string>{"feature", "main"}));
}

TEST_F(Follow, TheForkParentIsFromThenTheCurrentBranchThenTheForksBase) {
  struct Case {
    ordered_json from;
    std::string current;
    std::string parent;
  };
  ASSERT_TRUE(store_fork(*context.store, "main", "autopilot/main/2").ok());
  ASSERT_TRUE(store_fork(*context.store, "main", "autopilot/gone/1").ok());
  ASSERT_TRUE(store_fork(*context.store, "main", "dev").ok());
  const Case cases[] = {
      {"dev", "main", "dev"},
      {"missing", "dev", "dev"},
      {"autopilot/main/2", "dev", "dev"},
      {nullptr, "autopilot/main/2", "main"},
      {nullptr, "autopilot/gone/1", "autopilot/gone/1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string branch = "topic" + std::to_string(++n);
    tools::set_current_branch(*agent, c.current);
    const ordered_json reply = handle(follow({{"branch", branch}, {"from", c.from}}));
    EXPECT_EQ(reply["notes"][0]["from"], c.parent) << branch;
  }
}

TEST_F(Follow, AnAutopilotForksNameIsPassedOverInSilence) {
  agent->autopilot.with([](tools::SessionAutopilot& state) { state.detached_noted = true; });
  EXPECT_EQ(handle(follow({{"branch", "autopilot/main/3"}}))["notes"].dump(), "[]");
  EXPECT_FALSE(agent->autopilot.with([](tools::SessionAutopilot& state) { return state.detached_noted; }));
  EXPECT_EQ(tools::session_current_branch(*agent), "main");
  EXPECT_TRUE(followed().empty());
  EXPECT_TRUE(events->events().empty());
}

// A name that git itself refuses, or that memory cannot hold, moves nothing
// and is told: memory stays on its branch.
TEST_F(Follow, ABranchNameMemoryCannotUseIsToldAndNothingMoves) {
  const std::string names[] = {std::string(300, 'b'), "a b", "a\x1b[31mred\x07", "../../../../etc/passwd",
                               "a..b", "x.lock", "-x"};
  for (const std::string& name : names) {
    const ordered_json notes = handle(follow({{"branch", name}}))["notes"];
    ASSERT_EQ(notes.size(), 1u) << name;
    EXPECT_EQ(notes[0].dump(), ordered_json({{"kind", "follow"},
                                             {"branch", name},
                                             {"note", "git's branch name cannot be used as a memory branch; "
                                                      "memory stays on `main`"}})
                                   .dump())
        << name;
  }
  EXPECT_EQ(tools::session_current_branch(*agent), "main");
  for (const std::string& name : names) EXPECT_FALSE(has_branch(*context.store, name)) << name;
  EXPECT_TRUE(followed().empty());
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(journal().empty());
}

TEST_F(Follow, AForkThatFailsIsToldAndNothingIsFollowed) {
  tools::set_current_branch(*agent, "vanished");  // the session's branch was discarded under it
  const ordered_json reply = handle(follow({{"branch", "feature"}}));
  EXPECT_EQ(reply["notes"].dump(),
            R"([{"kind":"follow","branch":"feature","note":"memory could not follow git to `feature`: no such branch: vanished"}])");
  EXPECT_EQ(events_of("follow").at(0).detail, "could not fork from vanished");
  EXPECT_FALSE(events_of("follow").at(0).ok);
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(followed().empty());
  EXPECT_EQ(tools::session_current_branch(*agent), "vanished");
}

TEST_F(Follow, ADetachedHeadIsToldOncePerDetachedPeriod) {
  const ordered_json detached = follow({{"head", "detached"}, {"branch", nullptr}});
  EXPECT_EQ(handle(detached)["notes"].dump(),
            R"([{"kind":"detached","branch":"main","note":"git HEAD is detached; memory stays on `main`"}])");
  EXPECT_EQ(handle(detached)["notes"].dump(), "[]");
  handle(follow());
  EXPECT_EQ(handle(detached)["notes"].size(), 1u);
  const auto told = events_of("autopilot");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].detail, "detached HEAD");
  EXPECT_EQ(told[0].branch, "main");
  EXPECT_EQ(journal().at(0).kind, "detached");
  // "unknown" and other heads do nothing.
  EXPECT_EQ(handle(follow({{"head", "unknown"}, {"branch", "x"}}))["notes"].dump(), "[]");
  EXPECT_EQ(handle(follow({{"head", 3}}))["notes"].dump(), "[]");
}

TEST_F(Follow, GitMergesAreRepeatedInMemory) {
  put("main", "app:base", "v");
  ASSERT_TRUE(store_fork(*context.store, "main", "ff").ok());
  ASSERT_TRUE(store_fork(*context.store, "main", "side").ok());
  put("ff", "app:ff", "1");
  put("side", "app:side", "1");
  put("main", "app:main", "1");
  const ordered_json merges = {{{"source", "ff"}, {"target", "side"}},
                               {{"source", "main"}, {"target", "main"}},       // skipped: the same branch
                               {{"source", "nowhere"}, {"target", "main"}},    // skipped: not in memory
                               {{"source", "ff"}, {"target", 5}},              // skipped: not a text
                               "ff",                                           // skipped: not an object
                               {{"source", "side"}, {"target", "main"}},
                               {{"source", "ff"}, {"target", "main"}}};
  const ordered_json reply = handle(follow({{"merges", merges}}));
  ASSERT_EQ(reply["notes"].size(), 3u);
  EXPECT_EQ(reply["notes"][0].dump(),
            R"j({"kind":"merge","source":"ff","target":"side","result":"merged","note":"memory merged `ff` into `side` with git (merged)"})j");
  EXPECT_EQ(reply["notes"][1]["result"], "merged");
  EXPECT_EQ(reply["notes"][2]["note"], "memory merged `ff` into `main` with git (already up to date)");
  const auto merged = events_of("merge");
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].branch, "ff -> side");
  EXPECT_EQ(merged[0].detail, "git merge ff");
  EXPECT_EQ(journal().at(0).kind, "merge");
  EXPECT_EQ(journal().at(0).branch, "side");

  ASSERT_TRUE(store_fork(*context.store, "main", "ahead").ok());
  put("ahead", "app:new", "1");
  EXPECT_EQ(handle(follow({{"merges", {{{"source", "ahead"}, {"target", "main"}}}}}))["notes"][0]["result"],
            "fast-forward");
}

TEST_F(Follow, AConflictingMergeChangesNothingAndNamesFiveKeys) {
  ASSERT_TRUE(store_fork(*context.store, "main", "feature").ok());
  for (int i = 1; i <= 7; ++i) {
    put("main", "app:k" + std::to_string(i), "main");
    put("feature", "app:k" + std::to_string(i), "feature");
  }
  const auto before = branch_head_id(*context.store, "main").value();
  const ordered_json notice =
      handle(follow({{"merges", {{{"source", "feature"}, {"target", "main"}}}}}))["notes"].at(0);
  EXPECT_EQ(notice["kind"], "conflict");
  EXPECT_EQ(notice["conflicts"].size(), 7u);
  EXPECT_EQ(notice["note"],
            "git merged `feature` into `main`, but memory conflicts on `app:k1`, `app:k2`, `app:k3`, `app:k4`, "
            "`app:k5`: nothing changed");
  EXPECT_EQ(notice["hint"],
            "Look at the keys, then call zelvane_merge with source `feature`, target `main` and policy `ours` or "
            "`theirs`.");
  std::string keys;
  for (auto& [key, value] : notice.items()) keys += key + " ";
  EXPECT_EQ(keys, "kind source target conflicts note hint ");
  EXPECT_EQ(branch_head_id(*context.store, "main").value(), before);
  const Event told = events_of("autopilot").at(0);
  EXPECT_EQ(told.detail, "conflict: feature into main");
  EXPECT_FALSE(told.ok);
  EXPECT_EQ(journal().at(0).kind, "conflict");
  EXPECT_EQ(journal().at(0).branch, "main");
}

TEST_F(Follow, OnlyAWholeNonNegativeCursorIsKept) {
  handle(follow({{"cursor", 7}}));
  for (const ordered_json& bad : {ordered_json(-1), ordered_json(1.5), ordered_json("9"), ordered_json(nullptr)}) {
    EXPECT_EQ(handle(follow({{"cursor", bad}, {"branch", "main"}})).dump(), R"({"notes":[]})");
    EXPECT_EQ(cursor(), 7u) << bad.dump();
  }
  handle(follow({{"cursor", UINT64_MAX}}));
  EXPECT_EQ(cursor(), UINT64_MAX);
  // The same cursor again leaves the state unchanged.
  context.sidecar->changed = false;
  handle(follow({{"cursor", UINT64_MAX}}));
  EXPECT_FALSE(context.sidecar->changed);
}

TEST_F(Follow, TheGitBranchesReportedRecomputeTheOrphans) {
  ASSERT_TRUE(store_fork(*context.store, "main", "feature").ok());
  handle(follow({{"branch", "feature"}}));
  handle(follow({{"branch", "main"}, {"git_branches", {1, "main", nullptr}}}));
  EXPECT_EQ(context.sidecar->data.autopilot["app"].orphans, (std::vector<std::string>{"feature"}));
  handle(follow({{"git_branches", nullptr}}));
  EXPECT_EQ(context.sidecar->data.autopilot["app"].orphans, (std::vector<std::string>{"feature"}));
  handle(follow({{"git_branches", {"feature", "main"}}}));
  EXPECT_TRUE(context.sidecar->data.autopilot["app"].orphans.empty());
}

TEST(AddFollowed, TheSetOfARepositoryStopsAtAThousandNames) {
  SidecarState sidecar;
  for (int i = 0; i < 1000; ++i) add_followed(sidecar, "/r", "b" + std::to_string(i));
  EXPECT_TRUE(sidecar.changed);
  sidecar.changed = false;
  add_followed(sidecar, "/r", "one-more");
  add_followed(sidecar, "/r", "b5");
  EXPECT_FALSE(sidecar.changed);
  EXPECT_EQ(sidecar.data.followed["/r"].size(), 1000u);
  EXPECT_FALSE(sidecar.data.followed["/r"].contains("one-more"));
  add_followed(sidecar, "/other", "one-more");
  EXPECT_TRUE(sidecar.changed);
}

}  // namespace
}  // namespace zelvane::autopilot
