#include "autopilot/fork.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "engine_fixture.h"

namespace zelvane::autopilot {
namespace {

TEST(ForkBaseName, ReadsOnlyAutopilotForkNames) {
  struct Case {
    std::string branch;
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {"autopilot/main/1", "main"},
      {"autopilot/feature/login/12", "feature/login"},
      {"autopilot/main/+3", "main"},
      {"autopilot/main/18446744073709551615", "main"},
      {"autopilot/main/18446744073709551616", std::nullopt},
      {"autopilot/main/+", std::nullopt},
      {"autopilot/main/-1", std::nullopt},
      {"autopilot/main/", std::nullopt},
      {"autopilot//1", std::nullopt},
      {"autopilot/x", std::nullopt},
      {"Autopilot/main/1", std::nullopt},
      {"main", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fork_base_name(c.branch), c.base) << c.branch;
}

class Fork : public EngineFixture {
 protected:
  std::optional<std::string> fork(tools::ToolSession& s, std::string action = "git push --force") {
    return fork_before_risky_step(context, s, "app", RiskyStep{"history-rewrite", action, std::string("t1"),
                                                               tools::ForkKind::kCommand});
  }
  std::optional<tools::OpenFork> open_fork(tools::ToolSession& s) {
    return s.autopilot.with([](tools::SessionAutopilot& a) { return a.open_fork; });
  }
};

TEST_F(Fork, NamesCountUpAndNeverNest) {
  auto s = session();
  EXPECT_EQ(fork(*s), "autopilot/main/1");
  EXPECT_EQ(open_fork(*s),
            (tools::OpenFork{"autopilot/main/1", "main", "history-rewrite", "git push --force", std::string("t1"),
                             tools::ForkKind::kCommand}));
  // Settled as kept: the session stays on the fork, and the next fork of it
  // takes the next free number of the same base.
  s->autopilot.with([](tools::SessionAutopilot& a) { a.open_fork.reset(); });
  EXPECT_EQ(fork(*s), "autopilot/main/2");
  EXPECT_EQ(open_fork(*s)->parent, "autopilot/main/1");
  auto t = session();
  tools::set_current_branch(*t, "autopilot/x");
  ASSERT_TRUE(store_fork(*context.store, "main", "autopilot/x").ok());
  EXPECT_EQ(fork(*t), "autopilot/autopilot/x/1");

  const auto made = events_of("fork");
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].branch, "autopilot/main/1");
  EXPECT_EQ(made[0].detail, "history-rewrite: git push --force");
  EXPECT_EQ(made[0].client, "zelvane-autopilot");
  EXPECT_FALSE(made[0].client_id);
  EXPECT_EQ(made[0].namespace_, "app");
  EXPECT_TRUE(made[0].ok);
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].kind, "fork");
  EXPECT_EQ(entries[0].branch, "autopilot/main/1");
  EXPECT_EQ(entries[0].detail, "memory forked to `autopilot/main/1` before `git push --force` (rule: history-rewrite)");
}

TEST_F(Fork, AFallenForkIsReplacedAndAMissingBranchFails) {
  auto s = session();
  ASSERT_EQ(fork(*s), "autopilot/main/1");
  // Discarded by hand while the session is on it: the stale open fork goes,
  // and the fork from the vanished branch fails.
  ASSERT_TRUE(store_discard(*context.store, "autopilot/main/1").ok());
  tools::take_autopilot_notes(*s);
  EXPECT_EQ(fork(*s, "rm -rf build"), std::nullopt);
  EXPECT_FALSE(open_fork(*s));
  const auto notes = tools::take_autopilot_notes(*s);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].dump(), R"({"kind":"fork","note":"autopilot could not fork memory before `rm -rf build`: )"
                             R"(no such branch: autopilot/main/1"})");
  const auto failed = events_of("fork").back();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.branch, "autopilot/main/1");
  EXPECT_EQ(journal().size(), 1u);  // only the first fork's entry
  EXPECT_EQ(tools::session_current_branch(*s), "autopilot/main/1");
}

TEST_F(Fork, ANameOverTheLimitFailsWithTheStoresText) {
  auto s = session();
  const std::string long_name(250, 'b');
  ASSERT_TRUE(store_fork(*context.store, "main", long_name).ok());
  tools::set_current_branch(*s, long_name);
  EXPECT_EQ(fork(*s), std::nullopt);
  const auto notes = tools::take_autopilot_notes(*s);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0]["note"].get<std::string>().find("invalid branch name `autopilot/" + long_name + "/1`"),
            std::string::npos);
}

TEST_F(Fork, ManySessionsForkingFromOneBaseAllGetForks) {
  constexpr int kSessions = 24;
  std::vector<std::shared_ptr<tools::ToolSession>> sessions;
  for (int i = 0; i < kSessions; ++i) sessions.push_back(session());
  std::vector<std::optional<std::string>> made(kSessions);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i)
    threads.emplace_back([&, i] { made[i] = fork(*sessions[i]); });
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (const auto& name : made) {
    ASSERT_TRUE(name);
    names.insert(*name);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kSessions));
  for (const Event& e : events_of("fork")) EXPECT_TRUE(e.ok);
}

}  // namespace
}  // namespace zelvane::autopilot
