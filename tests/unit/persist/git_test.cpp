// Repository discovery against repositories made by the real git program:
// plain and linked worktrees, loose and packed branches, HEAD forms, and the
// reflog that checkouts write.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "git_repo.h"
#include "persist/git.h"
#include "test_env.h"

namespace zelvane::persist {
namespace {

using testing::commit_file;
using testing::git;
using testing::git_output;
using testing::lines_of;
using testing::make_git_repo;
using testing::ScratchDir;
using testing::TestEnv;
using testing::write_file;

// Checks the git readers on hand-written files and on repositories built by the git program. The
// usual path is that ScratchDir holds the files, find_git_dir turns a work tree into a git
// directory and a common directory, and the readers work from those. HEAD and the reflog are read
// from the git directory, while the branch readers take the pair, which matters in a linked
// worktree where the two differ. The GitOracle fixture repeats that path after git commands and
// compares it with git's own answers. The HostileGitFiles tests put FIFOs, endless devices and
// overlong lines in the same places.
void write(const std::filesystem::path& path, const std::string& text) { write_file(path, text); }

// A repository "main" with one commit on branch main, inside `scratch`.
std::filesystem::path make_repo(const ScratchDir& scratch) {
  const auto repo = scratch / "main";
  make_git_repo(repo);
  return repo;
}

TEST(FindGitDir, PlainRepository) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  TestEnv env;
  const auto dirs = find_git_dir(repo, env);
  ASSERT_TRUE(dirs.has_value());
  // Path equality compares spelling and does not ask the filesystem, so the result has to be built
  // on the path that was passed in.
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
  // equivalent asks the filesystem whether both names lead to the same directory, because the
  // paths git records for a worktree may be spelled differently from the ones built here.
  EXPECT_TRUE(std::filesystem::equivalent(dirs->git_dir, repo / ".git" / "worktrees" / "wt"));
  EXPECT_TRUE(std::filesystem::equivalent(dirs->common_dir, repo / ".git"));
  // The main work tree's HEAD still names main, so reading HEAD from common_dir by mistake would
  // give "main" here.
  const auto head = read_git_head(dirs->git_dir, env);
  EXPECT_EQ(head.kind, GitHead::Kind::OnBranch);
  EXPECT_EQ(head.value, "feature/login");
}

TEST(FindGitDir, RelativeGitdirAndCommondirAreJoinedToTheirBases) {
  ScratchDir scratch;
  const auto gitdir = scratch / "main" / ".git" / "worktrees" / "wt";
  std::filesystem::create_directories(gitdir);
  std::filesystem::create_directory(scratch / "wt");
  // The pointer is relative to the directory that holds the .git file, and the spaces around it
  // must be trimmed before it is joined.
  write(scratch / "wt" / ".git", "  gitdir: ../main/.git/worktrees/wt \n");
  // This path is relative to the git directory, not to the work tree: two levels up from
  // .git/worktrees/wt is .git.
  write(gitdir / "commondir", "../..\n");
  TestEnv env;
  const auto dirs = find_git_dir(scratch / "wt", env);
  ASSERT_TRUE(dirs.has_value());
  // The ".." parts stay in the expected values because the paths are only joined, not normalised.
  // A reader that resolved them would name the same directories but fail this comparison.
  EXPECT_EQ(dirs->git_dir, scratch / "wt" / "../main/.git/worktrees/wt");
  EXPECT_EQ(dirs->common_dir, scratch / "wt" / "../main/.git/worktrees/wt" / "../..");
}

TEST(FindGitDir, PointerFilesThatLeadNowhere) {
  ScratchDir scratch;
  TestEnv env;
  // The three texts are a file without the gitdir prefix, a well-formed pointer to a directory
  // that does not exist, and a pointer whose path is a lone byte that is not valid UTF-8.
  for (const char* text : {"not a pointer\n", "gitdir: /no/such/dir\n", "gitdir:\xff"}) {
    write(scratch / "wt" / ".git", text);
    EXPECT_FALSE(find_git_dir(scratch / "wt", env).has_value()) << text;
  }
  EXPECT_FALSE(find_git_dir(scratch / "nothing-here", env).has_value());
}

TEST(ReadGitHead, Forms) {
  ScratchDir scratch;
  const std::string forty(40, 'a');
  // An Unrecognised result is expected to carry an empty value, so no part of a rejected HEAD
  // leaks out to the caller.
  struct Case {
    std::optional<std::string> text;  // nothing: no HEAD file
    GitHead::Kind kind;
    std::string value;
  };
  // The space after "ref:" and the final newline are optional, but the target must lie under
  // refs/heads/ and leave a valid branch name. "refs/heads/" leaves an empty name and ".invalid"
  // starts with a dot, so both are refused. A detached id keeps its letter case; 39 digits are too
  // few, and 39 digits plus "g" have the right length but are not all hex.
  const Case cases[] = {
      {"ref: refs/heads/feature/login\n", GitHead::Kind::OnBranch, "feature/login"},
      {"ref:refs/heads/main", GitHead::Kind::OnBranch, "main"},
      {"ref: refs/heads/\n", GitHead::Kind::Unrecognised, ""},
      {"ref: refs/heads/.invalid\n", GitHead::Kind::Unrecognised, ""},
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
    // Clears the file of the previous case, without which the case with no HEAD would read the old
    // text. Removing a file that is not there is no error, so the first round works too.
    std::filesystem::remove(scratch / "HEAD");
    if (c.text) write(scratch / "HEAD", *c.text);
    const auto head = read_git_head(scratch.path(), env);
    // value_or gives the failure message something to print for the case that has no file.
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
  // Forty digits is the length of a SHA-1 id; a repository created with SHA-256 ids would give 64
  // here.
  EXPECT_EQ(head.value.size(), 40u);
}

TEST(ListLocalBranches, LooseSortedThenPackedInFileOrder) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  git(repo, "branch zeta");
  git(repo, "branch team/b");
  git(repo, "branch team/a");
  git(repo, "tag v1");
  // Has to come after the branches and the tag and before alpha, since packing also removes the
  // loose files it has packed.
  git(repo, "pack-refs --all");  // every ref is now in packed-refs only
  git(repo, "branch alpha");     // a loose one again
  // Git creates such lock files next to a ref while updating it. A name ending in .lock cannot be
  // a branch, so the listing must leave it out.
  write(repo / ".git" / "refs" / "heads" / "main.lock", "");
  TestEnv env;
  const auto dirs = find_git_dir(repo, env);
  ASSERT_TRUE(dirs.has_value());
  // alpha comes from the loose files and the other four from packed-refs, which git writes sorted
  // by ref name. The tag v1 sits in the same packed file and must not appear.
  EXPECT_EQ(list_local_branches(*dirs, env),
            (std::vector<std::string>{"alpha", "main", "team/a", "team/b", "zeta"}));
}

TEST(ListLocalBranches, ABranchBothLooseAndPackedIsListedTwice) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  // With --no-prune the loose file stays after packing, so main exists in both places.
  git(repo, "pack-refs --all --no-prune");
  TestEnv env;
  const auto dirs = find_git_dir(repo, env);
  ASSERT_TRUE(dirs.has_value());
  // This function does not merge its two sources; a caller that needs each name once uses
  // sorted_local_branches.
  EXPECT_EQ(list_local_branches(*dirs, env), (std::vector<std::string>{"main", "main"}));
}

TEST(ListLocalBranches, PackedRefsLinesThatAreNotBranches) {
  ScratchDir scratch;
  // Two of the six lines count. The header, the tag, the "^" line with a peeled id and the line
  // without a space are skipped. "one" must lose its carriage return, and "two" counts although
  // the file ends without a newline.
  write(scratch / "packed-refs",
        "# pack-refs with: peeled fully-peeled sorted \n"
        "1111111111111111111111111111111111111111 refs/heads/one\r\n"
        "2222222222222222222222222222222222222222 refs/tags/v1\n"
        "^3333333333333333333333333333333333333333\n"
        "no-space-line\n"
        "4444444444444444444444444444444444444444 refs/heads/two");
  TestEnv env;
  // Both directories are the same here, as in a plain repository, so no git command is needed to
  // set the test up.
  EXPECT_EQ(list_local_branches(RepoDirs{scratch.path(), scratch.path()}, env),
            (std::vector<std::string>{"one", "two"}));
}

TEST(ListLocalBranches, StopsAtAThousandNames) {
  ScratchDir scratch;
  // Adding 10000 gives every number five digits, so byte order equals numeric order: b10000 up to
  // b11499. The content "x" is no commit id, which shows that loose branches are listed by file
  // name alone.
  for (int i = 0; i < 1500; ++i) write(scratch / "refs" / "heads" / ("b" + std::to_string(10000 + i)), "x\n");
  write(scratch / "packed-refs", "1111111111111111111111111111111111111111 refs/heads/packed\n");
  TestEnv env;
  const auto names = list_local_branches(RepoDirs{scratch.path(), scratch.path()}, env);
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_EQ(names.front(), "b10000");
  // The thousandth name in order is b10999. Directory iteration has no fixed order, so the names
  // must be sorted before the limit cuts them. The packed branch is not reached.
  EXPECT_EQ(names.back(), "b10999");
}

TEST(ReadReflogTail, FollowsCheckoutsFromACursor) {
  ScratchDir scratch;
  const auto repo = make_repo(scratch);
  git(repo, "branch other");
  TestEnv env;
  const auto git_dir = repo / ".git";

  // Without a cursor nothing is replayed: the call only reports the current size, which the caller
  // passes back next time to receive what was added since.
  const auto first = read_reflog_tail(git_dir, std::nullopt, env);
  EXPECT_TRUE(first.messages.empty());
  EXPECT_GT(first.size, 0u);
  EXPECT_FALSE(first.reset);

  git(repo, "checkout -q other");
  const auto second = read_reflog_tail(git_dir, first.size, env);
  // Only the entry written after first.size is returned; the one from the initial commit lies
  // before the cursor.
  EXPECT_EQ(second.messages, (std::vector<std::string>{"checkout: moving from main to other"}));
  EXPECT_GT(second.size, first.size);

  // A cursor equal to the file size means nothing new, and the size comes back unchanged so it can
  // serve as the cursor again.
  const auto unchanged = read_reflog_tail(git_dir, second.size, env);
  EXPECT_TRUE(unchanged.messages.empty());
  EXPECT_EQ(unchanged.size, second.size);

  // Cuts the log to 10 bytes, well below the cursor, as if it had been rewritten. The reader must
  // report a reset and hand back 10 as the new cursor, without replaying what is left.
  std::filesystem::resize_file(git_dir / "logs" / "HEAD", 10);
  const auto cut = read_reflog_tail(git_dir, second.size, env);
  EXPECT_TRUE(cut.reset);
  EXPECT_EQ(cut.size, 10u);
  EXPECT_TRUE(cut.messages.empty());
}

TEST(ReadReflogTail, MissingLogGivesSizeZero) {
  ScratchDir scratch;
  TestEnv env;
  // The cursor 5 is larger than the reported size 0, yet a missing log does not count as a reset.
  const auto tail = read_reflog_tail(scratch.path(), 5, env);
  EXPECT_EQ(tail.size, 0u);
  EXPECT_FALSE(tail.reset);
  EXPECT_TRUE(tail.messages.empty());
}

TEST(ReadReflogTail, ReadsOnlyTheCompleteLinesOfTheLast64KiB) {
  ScratchDir scratch;
  std::string log;
  int lines = 0;
  // At 200 KiB the log is over three times the 64 KiB window, so the early lines must be left out
  // even though the cursor is 0.
  while (log.size() < 200 * 1024) {
    std::ostringstream line;
    // The two spaces before the newline have to be trimmed from the message. They also mark its
    // end for the search further down.
    line << std::string(40, '0') << ' ' << std::string(40, '1') << " t <t@e> 1700000000 +0000\tmessage "
         << lines++ << "  \n";
    log += line.str();
  }
  // Neither of these two final lines has a tab, so the last message must still be the last
  // numbered one.
  log += "no tab on this line\n\n";
  write(scratch / "logs" / "HEAD", log);
  TestEnv env;
  const auto tail = read_reflog_tail(scratch.path(), 0, env);
  ASSERT_FALSE(tail.messages.empty());
  // The size covers the whole file and not just the window, or the next call would read the same
  // lines again.
  EXPECT_EQ(tail.size, log.size());
  // lines was incremented after each write, so the highest number in the log is lines - 1.
  EXPECT_EQ(tail.messages.back(), "message " + std::to_string(lines - 1));
  // The first message is the first line that starts inside the window.
  const size_t window_start = log.size() - 65536;
  // The window may open in the middle of a line. That partial line is dropped, so the search goes
  // to the next newline and starts one byte after it.
  const size_t first_line = log.find('\n', window_start) + 1;
  const size_t tab = log.find('\t', first_line);
  const size_t end = log.find("  \n", tab);
  EXPECT_EQ(tail.messages.front(), log.substr(tab + 1, end - tab - 1));
}

TEST(ReadReflogTail, CrlfLinesAndLinesWithoutATab) {
  ScratchDir scratch;
  // The message is whatever follows the tab, and the text before it need not look like a real
  // entry. A line without a tab gives nothing, but the last line has a tab with nothing after it
  // and gives an empty message. Carriage returns and trailing spaces are removed.
  write(scratch / "logs" / "HEAD",
        "a b\tcheckout: moving from main to x\r\n"
        "no tab here\r\n"
        "a b\tmerge x: Fast-forward  \r\n"
        "\r\n"
        "a b\t\r\n");
  TestEnv env;
  EXPECT_EQ(read_reflog_tail(scratch.path(), 0, env).messages,
            (std::vector<std::string>{"checkout: moving from main to x", "merge x: Fast-forward", ""}));
}

TEST(ReadReflogTail, InvalidUtf8IsReplaced) {
  ScratchDir scratch;
  // The byte e9 opens a multi-byte UTF-8 sequence that the newline cuts short, so it becomes one
  // replacement character and the rest of the message survives.
  write(scratch / "logs" / "HEAD", "a b\tcommit: caf\xe9\n");
  TestEnv env;
  EXPECT_EQ(read_reflog_tail(scratch.path(), 0, env).messages,
            (std::vector<std::string>{"commit: caf\uFFFD"}));
}

TEST(ParseReflog, CheckoutMessages) {
  struct Case {
    std::string message;
    std::optional<std::pair<std::string, std::string>> parsed;
  };
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  // The prefix must match exactly, including case and single spaces, and the rest is split at the
  // first " to ". So "a to b to c" gives "a" and "b to c", while "main to" has no space after "to"
  // and is refused. In "from  to x" nothing stands before the separator, which gives an empty
  // source.
  const Case cases[] = {
      {"checkout: moving from main to feature/login", {{"main", "feature/login"}}},
      {"checkout: moving from main to", std::nullopt},
      {"checkout: moving from  to x", {{"", "x"}}},
      {"checkout: moving from a to b to c", {{"a", "b to c"}}},
      {"checkout: moving from " + commit + " to main", {{commit, "main"}}},
      {"checkout: moving from ", std::nullopt},
      {"Checkout: moving from a to b", std::nullopt},
      {"checkout: moving  from a to b", std::nullopt},
      {"merge a: Fast-forward", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_reflog_checkout(c.message);
    // Both sides must agree on having a value before the block below dereferences c.parsed.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.message;
    if (parsed) {
      EXPECT_EQ(std::make_pair(parsed->from, parsed->to), *c.parsed) << c.message;
    }
  }
}

TEST(ParseReflog, MergeMessages) {
  struct Case {
    std::string message;
    std::optional<std::string> branch;
  };
  // The text after the branch must be "Fast-forward" or start with "Merge made by", matched by
  // case, so "Merge made b" is refused. Space around it is trimmed, including the ideographic
  // space U+3000. In "merge a: b: Fast-forward" the text after the first colon is "b:
  // Fast-forward", which is neither form.
  const Case cases[] = {
      {"merge feature: Fast-forward", "feature"},
      {"merge feature: Merge made by the 'ort' strategy.", "feature"},
      {"merge feature:  Fast-forward  ", "feature"},
      {"merge feature: \u3000Fast-forward", "feature"},
      {"merge feature/x: Merge made by recursive.", "feature/x"},
      {"merge feature: fast-forward", std::nullopt},
      {"merge feature: Merge", std::nullopt},
      {"merge feature: Merge made b", std::nullopt},
      {"merge a: b: Fast-forward", std::nullopt},
      {"pull: Fast-forward", std::nullopt},
      {"merge feature", std::nullopt},
      {"merge : Fast-forward", ""},
      {"Merge feature: Fast-forward", std::nullopt},
      {"rebase (finish): returning to refs/heads/main", std::nullopt},
  };
  // Optionals are compared whole, so the empty branch of "merge : Fast-forward" is a match and
  // differs from no match at all.
  for (const auto& c : cases) EXPECT_EQ(parse_reflog_merge(c.message), c.branch) << c.message;
}

TEST(IsCommitId, FortyOrMoreHexDigits) {
  EXPECT_TRUE(is_commit_id(std::string(40, 'a')));
  // 64 digits is the length of a SHA-256 id, and upper case counts as hex too.
  EXPECT_TRUE(is_commit_id(std::string(64, 'F')));
  EXPECT_FALSE(is_commit_id(std::string(39, 'a')));
  EXPECT_FALSE(is_commit_id(std::string(39, 'a') + "g"));
  EXPECT_FALSE(is_commit_id("main"));
}

TEST(GitDirText, CanonicalWhereItExistsElseAsGiven) {
  ScratchDir scratch;
  std::filesystem::create_directories(scratch / "a" / "b");
  // The scratch path may itself run through a symbolic link, so the expected text has to start
  // from its resolved form.
  const auto canonical = std::filesystem::canonical(scratch.path()).native();
  EXPECT_EQ(git_dir_text(scratch / "a" / ".." / "a" / "b"), canonical + "/a/b");
  // A path that does not exist cannot be resolved, so it keeps its form, except that backslashes
  // become slashes.
  EXPECT_EQ(git_dir_text("/no/such\\dir"), "/no/such/dir");
}

TEST(SortedLocalBranches, ByteOrderEachOnce) {
  ScratchDir scratch;
  write(scratch / "refs" / "heads" / "b", "x\n");
  write(scratch / "refs" / "heads" / "Z", "x\n");
  write(scratch / "packed-refs",
        "1111111111111111111111111111111111111111 refs/heads/b\n"
        "1111111111111111111111111111111111111111 refs/heads/a\n");
  TestEnv env;
  // Byte order puts "Z" (5a) before "a" (61). b is both loose and packed but is listed once.
  EXPECT_EQ(sorted_local_branches(RepoDirs{scratch.path(), scratch.path()}, env),
            (std::vector<std::string>{"Z", "a", "b"}));
}

// The readers against git itself: after each step of a session of real git
// commands, the git directories, HEAD, the branch list and every reflog
// message read from the start agree with what git reports.
class GitOracle : public ::testing::Test {
 protected:
  // The function returns void because the ASSERT macros leave it with a plain return. A failed one
  // ends this comparison only, and the calling test goes on to its next step.
  void agree(const std::filesystem::path& work_tree, const std::string& step) {
    SCOPED_TRACE(step + " in " + work_tree.filename().native());
    const auto dirs = find_git_dir(work_tree, env);
    ASSERT_TRUE(dirs.has_value());
    // Without the absolute format git may answer with a path relative to the work tree, which
    // could not be compared. The answers come in the order of the options: git directory, then
    // common directory.
    const auto [paths, ok] = git_output(work_tree, "rev-parse --path-format=absolute --git-dir --git-common-dir");
    ASSERT_TRUE(ok);
    const auto expected_dirs = lines_of(paths);
    ASSERT_EQ(expected_dirs.size(), 2u);
    // Both sides go through git_dir_text so that links and ".." parts do not count as differences.
    EXPECT_EQ(git_dir_text(dirs->git_dir), git_dir_text(expected_dirs[0]));
    EXPECT_EQ(git_dir_text(dirs->common_dir), git_dir_text(expected_dirs[1]));

    const GitHead head = read_git_head(dirs->git_dir, env);
    // symbolic-ref fails when HEAD is detached, so its success decides which form the reader must
    // report.
    const auto [symbolic, on_branch] = git_output(work_tree, "symbolic-ref -q HEAD");
    if (on_branch) {
      EXPECT_EQ(head.kind, GitHead::Kind::OnBranch);
      EXPECT_EQ("refs/heads/" + head.value + "\n", symbolic);
    } else {
      EXPECT_EQ(head.kind, GitHead::Kind::Detached);
      EXPECT_EQ(head.value + "\n", git_output(work_tree, "rev-parse HEAD").first);
    }

    // for-each-ref gives each branch once in name order, so it is compared with the sorted list
    // and not with list_local_branches. lstrip=2 drops "refs/heads/", and the quotes keep the
    // shell from interpreting the parentheses.
    EXPECT_EQ(sorted_local_branches(*dirs, env),
              lines_of(git_output(work_tree, "for-each-ref --format='%(refname:lstrip=2)' refs/heads").first));

    std::vector<std::string> reflog = lines_of(git_output(work_tree, "log -g --format=%gs HEAD").first);
    // git log -g prints the newest entry first, while the reader returns messages in file order.
    std::reverse(reflog.begin(), reflog.end());
    // A worktree's first entry carries no message (no tab): it is skipped.
    std::erase(reflog, "");
    EXPECT_EQ(read_reflog_tail(dirs->git_dir, 0, env).messages, reflog);
  }

  // Runs each step in `dir`, then compares.
  void run(const std::filesystem::path& dir, std::initializer_list<std::string> steps) {
    for (const std::string& step : steps) {
      git(dir, step);
      agree(dir, step);
    }
  }

  // GoogleTest builds a new fixture object for each test, so every session starts in an empty
  // directory.
  ScratchDir scratch;
  TestEnv env;
};

TEST_F(GitOracle, BranchesMergesAndRewrites) {
  const auto repo = make_repo(scratch);
  agree(repo, "init");
  run(repo, {"switch -q -c feature"});
  // No comparison follows commit_file itself. Its reflog entry is covered by the next step,
  // because agree reads the log from the start each time.
  commit_file(repo, "f1");
  run(repo, {"checkout -q main", "merge -q feature", "switch -q -c side"});
  commit_file(repo, "s1");
  run(repo, {"switch -q main"});
  commit_file(repo, "m1");
  run(repo, {"merge -q --no-ff side -m merged", "switch -q -c squashed"});
  commit_file(repo, "q1");
  // A squash merge leaves HEAD where it is until the separate commit. squashed then never becomes
  // an ancestor of main, which is why its deletion needs -D.
  run(repo, {"switch -q main", "merge -q --squash squashed", "commit -q -m squash", "branch -D squashed"});
  // A pull from a local remote, then a rebase and a hard reset.
  const auto upstream = scratch / "upstream";
  // main is the branch checked out at this point, so the clone starts on main and u1 becomes the
  // commit that the pull brings in.
  git(scratch.path(), "clone -q main upstream");
  commit_file(upstream, "u1");
  run(repo, {"remote add up ../upstream", "pull -q --no-rebase up main", "switch -q feature",
             "rebase -q main", "reset -q --hard HEAD~1"});
  // Detached states: a commit, a tag, --detach.
  run(repo, {"tag v1 main", "checkout -q HEAD~1", "checkout -q v1", "checkout -q --detach main",
             "merge -q feature", "switch -q main", "pack-refs --all", "branch -q late"});
}

TEST_F(GitOracle, LinkedWorktrees) {
  const auto repo = make_repo(scratch);
  run(repo, {"worktree add -q -b wt-branch ../wt", "pack-refs --all"});
  const auto wt = scratch / "wt";
  // The same branches must be seen from the worktree, although its own git directory does not hold
  // them: they come from the common one.
  agree(wt, "worktree add");
  commit_file(wt, "w1");
  run(wt, {"switch -q -c wt-feature", "switch -q wt-branch", "merge -q wt-feature"});
  run(repo, {"merge -q wt-branch"});
  // Relative commondir and gitdir paths, as git writes them for a moved worktree.
  run(repo, {"worktree add -q --detach ../wt2"});
  agree(scratch / "wt2", "detached worktree");
}

// What a repository holds in place of git's files is outside input: a FIFO
// that nobody writes, a link to an endless device or a file far past any real
// size neither blocks a reader nor feeds it without end, and counts as absent.
TEST(HostileGitFiles, NeitherBlockNorReadWithoutEnd) {
  struct Case {
    // The name also selects the expectations below by its prefix, "HEAD" or "the reflog", so
    // rewording a case can change what is checked for it.
    const char* name;
    std::function<void(const std::filesystem::path& git_dir)> shape;
  };
  const auto fifo = [](const std::filesystem::path& path) {
    // mkfifo fails if the path exists, so a file made by git has to go first. For packed-refs,
    // which a new repository lacks, this does nothing.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  const auto zero = [](const std::filesystem::path& path) {
    // A symbolic link cannot replace an existing file either. Reading through it would never reach
    // an end of file.
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
  };
  const Case cases[] = {
      {"HEAD is a FIFO", [&](const auto& g) { fifo(g / "HEAD"); }},
      {"HEAD links to /dev/zero", [&](const auto& g) { zero(g / "HEAD"); }},
      {"HEAD is 2 KiB", [](const auto& g) { write(g / "HEAD", "ref: refs/heads/" + std::string(2048, 'a')); }},
      {"packed-refs links to /dev/zero", [&](const auto& g) { zero(g / "packed-refs"); }},
      {"packed-refs is a FIFO", [&](const auto& g) { fifo(g / "packed-refs"); }},
      {"the reflog links to /dev/zero", [&](const auto& g) { zero(g / "logs" / "HEAD"); }},
      {"the reflog is a FIFO", [&](const auto& g) { fifo(g / "logs" / "HEAD"); }},
      {"commondir links to /dev/zero", [&](const auto& g) { zero(g / "commondir"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const auto repo = make_repo(scratch);
    const auto git_dir = repo / ".git";
    c.shape(git_dir);
    TestEnv env;
    const auto dirs = find_git_dir(repo, env);
    ASSERT_TRUE(dirs.has_value());
    // Holds for the commondir case as well: an unusable commondir counts as absent, and the common
    // directory falls back to the git directory.
    EXPECT_EQ(dirs->common_dir, git_dir);
    const GitHead head = read_git_head(dirs->git_dir, env);
    if (std::string_view(c.name).starts_with("HEAD")) {
      EXPECT_EQ(head.kind, GitHead::Kind::Unrecognised);
    } else {
      EXPECT_EQ(head.kind, GitHead::Kind::OnBranch);
    }
    // main is still a loose ref in each of these repositories, so losing packed-refs or HEAD does
    // not change the list.
    EXPECT_EQ(sorted_local_branches(*dirs, env), std::vector<std::string>{"main"});
    // Read in every case, since returning at all is part of the test; the size is checked only
    // where the reflog itself was replaced.
    const ReflogTail tail = read_reflog_tail(dirs->git_dir, 0, env);
    if (std::string_view(c.name).starts_with("the reflog")) {
      EXPECT_EQ(tail.size, 0u);
    }
  }
}

TEST(HostileGitFiles, ADotGitFifoIsNoRepository) {
  ScratchDir scratch;
  // Opening a FIFO for reading normally waits for a writer, so a reader that opened this one in
  // the ordinary way would hang here.
  ASSERT_EQ(::mkfifo((scratch / ".git").c_str(), 0600), 0);
  TestEnv env;
  EXPECT_EQ(find_git_dir(scratch.path(), env), std::nullopt);
}

// A packed-refs or reflog line far longer than any git writes is passed over
// whole, and the lines around it still count.
TEST(HostileGitFiles, OverlongLinesArePassedOver) {
  ScratchDir scratch;
  write(scratch / "packed-refs", "1111111111111111111111111111111111111111 refs/heads/before\n" +
                                     std::string(300000, 'x') + "\n" +
                                     "2222222222222222222222222222222222222222 refs/heads/after\n");
  TestEnv env;
  EXPECT_EQ(list_local_branches(RepoDirs{scratch.path(), scratch.path()}, env),
            (std::vector<std::string>{"before", "after"}));

  const std::string prefix = std::string(40, '0') + " " + std::string(40, '1') + " A <a@b> 1 +0000\t";
  // The whole log is a little over 20000 bytes and fits in the 64 KiB window, so the middle line
  // is dropped for its own length and not for its position. It has a tab and would otherwise count
  // as a message.
  write(scratch / "logs" / "HEAD", prefix + "checkout: moving from a to b\n" + prefix + std::string(20000, 'y') +
                                       "\n" + prefix + "checkout: moving from b to c\n");
  EXPECT_EQ(read_reflog_tail(scratch.path(), 0, env).messages,
            (std::vector<std::string>{"checkout: moving from a to b", "checkout: moving from b to c"}));
}

// git's own verdict on refs/heads/<name> is the oracle; a leading '-' and
// "@" (which git's branch commands read as an option and as HEAD) are
// refused on top of that.
TEST(IsGitBranchName, AgreesWithGitCheckRefFormat) {
  // No name may contain a single quote, because each is placed between single quotes in a shell
  // command. The 300-letter name is there because check-ref-format judges the form of a name and
  // not its length.
  const std::string names[] = {
      "main", "feature/login", "a.b", "v1.2-rc", "x@y", "caf\xc3\xa9", "a/b/c",
      "../../../../etc/passwd", "a..b", ".hidden", "a/.b", "a.lock", "a/b.lock", "a.", "a/", "/a", "a//b",
      "a@{1}", "a b", "a~1", "a^", "a:b", "a?", "a*", "a[b", "a\\b", "a\x7f", "a\x1b[31mred\x07", "tab\there",
      std::string(300, 'n'),
  };
  for (const std::string& name : names) {
    const std::string command = "git check-ref-format 'refs/heads/" + name + "' >/dev/null 2>&1";
    const bool git_takes = std::system(command.c_str()) == 0;
    EXPECT_EQ(is_git_branch_name(name), git_takes) << name;
  }
  // These stay out of the table because git accepts refs/heads/-x and refs/heads/@, so the
  // comparison in the loop would fail for them.
  EXPECT_FALSE(is_git_branch_name("-x"));
  EXPECT_FALSE(is_git_branch_name("@"));
  EXPECT_FALSE(is_git_branch_name(""));
}

}  // namespace
}  // namespace zelvane::persist
