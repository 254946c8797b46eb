// The proxy's look at git against repositories made by the real git program:
// what each look reports after branch switches, merges, detached heads and a
// rewritten reflog, and the follow request built from it.
#include "client/proxy_reports.h"

#include <gtest/gtest.h>

#include "git_repo.h"
#include "test_env.h"

namespace zelvane::client {
namespace {

using testing::commit_file;
using testing::git;
using testing::ScratchDir;
using testing::TestEnv;
using Merges = std::vector<std::pair<std::string, std::string>>;

class GitLook : public ::testing::Test {
 protected:
  GitLook() { fresh(scratch / "repo"); }

  // A repository at `dir` with branches f1 and f2 at main, followed by `state`.
  void fresh(const std::filesystem::path& dir) {
    repo = dir;
    testing::make_git_repo(repo);
    git(repo, "branch f1");
    git(repo, "branch f2");
    state = GitFollowState{persist::find_git_dir(repo, env).value()};
  }

  // The first look of a proxy: the cursor primed at the reflog's end.
  GitFacts first_look() {
    set_reflog_cursor(state, std::nullopt, env);
    auto facts = gather_git_facts(state, env);
    EXPECT_TRUE(facts.has_value());
    return facts.value_or(GitFacts{});
  }

  // Gives f1, f2 and main a commit each, so that every merge makes a commit.
  void diverge() {
    git(repo, "switch -q f1");
    commit_file(repo, "f1.txt");
    git(repo, "switch -q f2");
    commit_file(repo, "f2.txt");
    git(repo, "switch -q main");
    commit_file(repo, "main.txt");
  }

  ScratchDir scratch;
  std::filesystem::path repo;  // the repository `state` follows
  TestEnv env;
  GitFollowState state;
};

TEST_F(GitLook, TheFirstLookAlwaysReportsAndAQuietOneNothing) {
  git(repo, "switch -q f1");
  git(repo, "switch -q main");
  const GitFacts facts = first_look();
  EXPECT_EQ(facts.head.kind, persist::GitHead::Kind::OnBranch);
  EXPECT_EQ(facts.head.value, "main");
  EXPECT_EQ(facts.from, "f1");  // the newest checkout onto main
  EXPECT_TRUE(facts.merges.empty());
  EXPECT_EQ(facts.git_branches, (std::vector<std::string>{"f1", "f2", "main"}));
  EXPECT_EQ(facts.cursor, std::filesystem::file_size(repo / ".git" / "logs" / "HEAD"));
  EXPECT_FALSE(gather_git_facts(state, env).has_value());
}

TEST_F(GitLook, ASwitchReportsTheBranchAndWhereItCameFrom) {
  first_look();
  git(repo, "switch -q -c feature");
  auto facts = gather_git_facts(state, env);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->head.value, "feature");
  EXPECT_EQ(facts->from, "main");
  // Committing moves the reflog but reports nothing.
  commit_file(repo, "x.txt");
  EXPECT_FALSE(gather_git_facts(state, env).has_value());
  EXPECT_EQ(state.cursor, std::filesystem::file_size(repo / ".git" / "logs" / "HEAD"));
}

// What each sequence of git commands after the first look reports as merges.
TEST_F(GitLook, MergesAreCreditedToTheBranchGitMadeThemOn) {
  struct Case {
    std::vector<std::string> steps;
    Merges merges;
  };
  const Case cases[] = {
      {{"merge -q f1 -m m"}, {{"f1", "main"}}},
      {{"merge -q f1 -m m", "merge -q f2 -m m2"}, {{"f1", "main"}, {"f2", "main"}}},
      {{"switch -q f1", "merge -q f2 -m m", "switch -q main"}, {{"f2", "f1"}}},
      {{"switch -q f1", "merge -q main -m m", "switch -q f2", "merge -q f1"}, {{"main", "f1"}, {"f1", "f2"}}},
      {{"merge -q f1 -m m", "switch -q -c other"}, {{"f1", "main"}}},
      {{"merge -q --squash f1", "commit -q -m squash"}, {}},
      {{"pull -q --no-rebase --no-edit . f1"}, {}},
      // Merges on a detached HEAD are nobody's: git's branches never moved.
      {{"checkout -q --detach main", "merge -q f2 -m m"}, {}},
      {{"checkout -q HEAD~1", "merge -q f2 -m m"}, {}},
      {{"tag v1", "checkout -q v1", "merge -q f2 -m m"}, {}},
      {{"checkout -q HEAD~1", "merge -q f2 -m m", "switch -q f1"}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& step : c.steps) trace += step + "; ";
    SCOPED_TRACE(trace);
    fresh(scratch / ("case" + std::to_string(++n)));
    diverge();
    first_look();
    for (const auto& step : c.steps) git(repo, step);
    const auto facts = gather_git_facts(state, env);
    EXPECT_EQ(facts ? facts->merges : Merges{}, c.merges);
  }
}

TEST_F(GitLook, AReflogRewrittenShorterGivesNoEntriesAndMovesTheCursorToItsEnd) {
  first_look();
  git(repo, "switch -q f1");
  git(repo, "switch -q main");
  git(repo, "reflog expire --expire=now --all");
  const auto size = std::filesystem::file_size(repo / ".git" / "logs" / "HEAD");
  ASSERT_LT(size, *state.cursor);
  EXPECT_FALSE(gather_git_facts(state, env).has_value());
  EXPECT_EQ(state.cursor, size);
}

TEST_F(GitLook, ResetForgetsTheHeadSoTheNextLookReportsAgain) {
  first_look();
  set_reflog_cursor(state, 12, env);
  EXPECT_EQ(state.cursor, 12u);
  EXPECT_TRUE(state.cursor_synced);
  reset_git_follow(state);
  EXPECT_FALSE(state.cursor_synced);
  EXPECT_FALSE(state.last_head.has_value());
  EXPECT_TRUE(state.reported);
  EXPECT_TRUE(first_look().merges.empty());
}

TEST_F(GitLook, SwitchedFromIsNoneForACommitOrNoCheckout) {
  EXPECT_EQ(branch_switched_from(state.repo, "main", env), std::nullopt);
  git(repo, "checkout -q --detach");
  git(repo, "switch -q main");
  EXPECT_EQ(branch_switched_from(state.repo, "main", env), std::nullopt);
  git(repo, "switch -q f1");
  git(repo, "switch -q f2");
  git(repo, "switch -q main");
  EXPECT_EQ(branch_switched_from(state.repo, "main", env), "f2");
  EXPECT_EQ(branch_switched_from(state.repo, "f1", env), "main");
}

TEST_F(GitLook, TheFollowRequestOfALinkedWorktree) {
  git(repo, "worktree add -q -b wt ../wt");
  git(repo, "checkout -q --detach");
  state = GitFollowState{persist::find_git_dir(scratch / "wt", env).value()};
  GitFacts facts = first_look();
  facts.merges = {{"a", "wt"}};
  const std::string common = std::filesystem::canonical(repo / ".git").native();
  EXPECT_EQ(protocol::autopilot_request_to_json(follow_git_branches(facts, "s-1", "app", state.repo)).dump(),
            R"({"action":"follow","session":"s-1","namespace":"app","repo":")" + common +
                R"(","worktree":")" + common + R"(/worktrees/wt","head":"branch","branch":"wt","from":null,)"
                R"("merges":[{"source":"a","target":"wt"}],"cursor":)" + std::to_string(facts.cursor) +
                R"(,"git_branches":["f1","f2","main","wt"]})");
  facts.head = persist::read_git_head(repo / ".git", env);
  const protocol::FollowRequest detached = follow_git_branches(facts, "s-1", "app", state.repo);
  EXPECT_EQ(detached.head, "detached");
  EXPECT_EQ(detached.branch, std::nullopt);
}

}  // namespace
}  // namespace zelvane::client
