// Repository discovery against repositories made by the real git program:
// plain and linked worktrees, loose and packed branches, HEAD forms, and the
// reflog that checkouts write.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "persist/git.h"
#include "test_env.h"

namespace zelvane::persist {
namespace {

using testing::ScratchDir;
using testing::TestEnv;

// Runs a git command in `dir`, with a fixed identity and no user config.
void git(const std::filesystem::path& dir, const std::string& args) {
  const std::string command = "cd '" + dir.native() +
                              "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 "
                              "GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.com "
                              "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.com git " +
                              args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A repository "main" with one commit on branch main, inside `scratch`.
std::filesystem::path make_repo(const ScratchDir& scratch) {
  const auto repo = scratch / "main";
  std::filesystem::create_directory(repo);
  git(repo, "init -q -b main");
  write(repo / "README", "hello\n");
  git(repo, "add README");
  git(repo, "commit -q -m first");
  return repo;
}

TEST(FindGitDir, PlainRepository) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  TestEnv env;
  const auto dirs = find_git_dir(repo, env);
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(dirs->git_dir, repo / ".git");
  EXPECT_EQ(dirs->common_dir, repo / ".git");
}

TEST(FindGitDir, LinkedWorktreeHasItsOwnGitDirAndSharesTheCommonOne) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  git(repo, "worktree add -q -b feature/login ../wt");
  TestEnv env;
  const auto dirs = find_git_dir(scratch / "wt", env);
  ASSERT_TRUE(dirs.has_value());
  EXPECT_TRUE(std::filesystem::equivalent(dirs->git_dir, repo / ".git" / "worktrees" / "wt"));
  EXPECT_TRUE(std::filesystem::equivalent(dirs->common_dir, repo / ".git"));
  const auto head = read_git_head(dirs->git_dir, env);
  EXPECT_EQ(head.kind, GitHead::Kind::OnBranch);
  EXPECT_EQ(head.value, "feature/login");
}

TEST(FindGitDir, RelativeGitdirAndCommondirAreJoinedToTheirBases) {
  ScratchDir scratch;
  const auto gitdir = scratch / "main" / ".git" / "worktrees" / "wt";
  std::filesystem::create_directories(gitdir);
  std::filesystem::create_directory(scratch / "wt");
  write(scratch / "wt" / ".git", "  gitdir: ../main/.git/worktrees/wt \n");
  write(gitdir / "commondir", "../..\n");
  TestEnv env;
  const auto dirs = find_git_dir(scratch / "wt", env);
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(dirs->git_dir, scratch / "wt" / "../main/.git/worktrees/wt");
  EXPECT_EQ(dirs->common_dir, scratch / "wt" / "../main/.git/worktrees/wt" / "../..");
}

TEST(FindGitDir, PointerFilesThatLeadNowhere) {
  ScratchDir scratch;
  TestEnv env;
  for (const char* text : {"not a pointer\n", "gitdir: /no/such/dir\n", "gitdir:\xff"}) {
    write(scratch / "wt" / ".git", text);
    EXPECT_FALSE(find_git_dir(scratch / "wt", env).has_value()) << text;
  }
  EXPECT_FALSE(find_git_dir(scratch / "nothing-here", env).has_value());
}

TEST(ReadGitHead, Forms) {
  ScratchDir scratch;
  const std::string forty(40, 'a');
  struct Case {
    std::optional<std::string> text;  // nothing: no HEAD file
    GitHead::Kind kind;
    std::string value;
  };
  const Case cases[] = {
      {"ref: refs/heads/feature/login\n", GitHead::Kind::OnBranch, "feature/login"},
      {"ref:refs/heads/main", GitHead::Kind::OnBranch, "main"},
      {"ref: refs/heads/\n", GitHead::Kind::Unrecognised, ""},
      {"ref: refs/remotes/origin/main\n", GitHead::Kind::Unrecognised, ""},
      {forty + "\n", GitHead::Kind::Detached, forty},
      {"0123456789ABCDEFabcdef0123456789abcdef01", GitHead::Kind::Detached,
       "0123456789ABCDEFabcdef0123456789abcdef01"},
      {std::string(39, 'a'), GitHead::Kind::Unrecognised, ""},
      {std::string(39, 'a') + "g", GitHead::Kind::Unrecognised, ""},
      {"", GitHead::Kind::Unrecognised, ""},
      {std::nullopt, GitHead::Kind::Unrecognised, ""},
  };
  TestEnv env;
  for (const auto& c : cases) {
    std::filesystem::remove(scratch / "HEAD");
    if (c.text) write(scratch / "HEAD", *c.text);
    const auto head = read_git_head(scratch.path(), env);
    EXPECT_EQ(head.kind, c.kind) << c.text.value_or("(none)");
    EXPECT_EQ(head.value, c.value);
  }
}

TEST(ReadGitHead, DetachedCheckoutByRealGit) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  git(repo, "checkout -q --detach");
  TestEnv env;
  const auto head = read_git_head(repo / ".git", env);
  EXPECT_EQ(head.kind, GitHead::Kind::Detached);
  EXPECT_EQ(head.value.size(), 40u);
}

TEST(ListLocalBranches, LooseSortedThenPackedInFileOrder) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  git(repo, "branch zeta");
  git(repo, "branch team/b");
  git(repo, "branch team/a");
  git(repo, "tag v1");
  git(repo, "pack-refs --all");  // every ref is now in packed-refs only
  git(repo, "branch alpha");     // a loose one again
  write(repo / ".git" / "refs" / "heads" / "main.lock", "");
  TestEnv env;
  const auto dirs = find_git_dir(repo, env);
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(list_local_branches(*dirs, env),
            (std::vector<std::string>{"alpha", "main", "team/a", "team/b", "zeta"}));
}

TEST(ListLocalBranches, ABranchBothLooseAndPackedIsListedTwice) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  git(repo, "pack-refs --all --no-prune");
  TestEnv env;
  const auto dirs = find_git_dir(repo, env);
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(list_local_branches(*dirs, env), (std::vector<std::string>{"main", "main"}));
}

TEST(ListLocalBranches, PackedRefsLinesThatAreNotBranches) {
  ScratchDir scratch;
  write(scratch / "packed-refs",
        "# pack-refs with: peeled fully-peeled sorted \n"
        "1111111111111111111111111111111111111111 refs/heads/one\r\n"
        "2222222222222222222222222222222222222222 refs/tags/v1\n"
        "^3333333333333333333333333333333333333333\n"
        "no-space-line\n"
        "4444444444444444444444444444444444444444 refs/heads/two");
  TestEnv env;
  EXPECT_EQ(list_local_branches(RepoDirs{scratch.path(), scratch.path()}, env),
            (std::vector<std::string>{"one", "two"}));
}

TEST(ListLocalBranches, StopsAtAThousandNames) {
  ScratchDir scratch;
  for (int i = 0; i < 1500; ++i) write(scratch / "refs" / "heads" / ("b" + std::to_string(10000 + i)), "x\n");
  write(scratch / "packed-refs", "1111111111111111111111111111111111111111 refs/heads/packed\n");
  TestEnv env;
  const auto names = list_local_branches(RepoDirs{scratch.path(), scratch.path()}, env);
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_EQ(names.front(), "b10000");
  EXPECT_EQ(names.back(), "b10999");
}

TEST(ReadReflogTail, FollowsCheckoutsFromACursor) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  git(repo, "branch other");
  TestEnv env;
  const auto git_dir = repo / ".git";

  const auto first = read_reflog_tail(git_dir, std::nullopt, env);
  EXPECT_TRUE(first.messages.empty());
  EXPECT_GT(first.size, 0u);
  EXPECT_FALSE(first.reset);

  git(repo, "checkout -q other");
  const auto second = read_reflog_tail(git_dir, first.size, env);
  EXPECT_EQ(second.messages, (std::vector<std::string>{"checkout: moving from main to other"}));
  EXPECT_GT(second.size, first.size);

  const auto unchanged = read_reflog_tail(git_dir, second.size, env);
  EXPECT_TRUE(unchanged.messages.empty());
  EXPECT_EQ(unchanged.size, second.size);

  std::filesystem::resize_file(git_dir / "logs" / "HEAD", 10);
  const auto cut = read_reflog_tail(git_dir, second.size, env);
  EXPECT_TRUE(cut.reset);
  EXPECT_EQ(cut.size, 10u);
  EXPECT_TRUE(cut.messages.empty());
}

TEST(ReadReflogTail, MissingLogGivesSizeZero) {
  ScratchDir scratch;
  TestEnv env;
  const auto tail = read_reflog_tail(scratch.path(), 5, env);
  EXPECT_EQ(tail.size, 0u);
  EXPECT_FALSE(tail.reset);
  EXPECT_TRUE(tail.messages.empty());
}

TEST(ReadReflogTail, ReadsOnlyTheCompleteLinesOfTheLast64KiB) {
  ScratchDir scratch;
  std::string log;
  int lines = 0;
  while (log.size() < 200 * 1024) {
    std::ostringstream line;
    line << std::string(40, '0') << ' ' << std::string(40, '1') << " t <t@e> 1700000000 +0000\tmessage "
         << lines++ << "  \n";
    log += line.str();
  }
  log += "no tab on this line\n\n";
  write(scratch / "logs" / "HEAD", log);
  TestEnv env;
  const auto tail = read_reflog_tail(scratch.path(), 0, env);
  ASSERT_FALSE(tail.messages.empty());
  EXPECT_EQ(tail.size, log.size());
  EXPECT_EQ(tail.messages.back(), "message " + std::to_string(lines - 1));
  // The first message is the first line that starts inside the window.
  const size_t window_start = log.size() - 65536;
  const size_t first_line = log.find('\n', window_start) + 1;
  const size_t tab = log.find('\t', first_line);
  const size_t end = log.find("  \n", tab);
  EXPECT_EQ(tail.messages.front(), log.substr(tab + 1, end - tab - 1));
}

TEST(ReadReflogTail, InvalidUtf8IsReplaced) {
  ScratchDir scratch;
  write(scratch / "logs" / "HEAD", "a b\tcommit: caf\xe9\n");
  TestEnv env;
  EXPECT_EQ(read_reflog_tail(scratch.path(), 0, env).messages,
            (std::vector<std::string>{"commit: caf\uFFFD"}));
}

}  // namespace
}  // namespace zelvane::persist
