// The hooks file's line in git's own exclude file, with real git: added once,
// left alone when git ignores the file already, taken out again, and never
// written into a repository around the one asked about.
#include "init/git_exclude.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "file_bytes.h"
#include "test_env.h"

namespace zelvane::init {
namespace {

using testing::read_bytes;
using testing::ScratchDir;

constexpr const char* kName = ".claude/settings.local.json";

void git_init(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  ASSERT_EQ(std::system(("git -C '" + dir.string() + "' init -q").c_str()), 0);
}

TEST(GitExclude, AddsOnceAndTakesOutAgain) {
  ScratchDir dir;
  const auto repo = dir / "repo";
  git_init(repo);
  const auto exclude = repo / ".git" / "info" / "exclude";
  const std::string before = read_bytes(exclude);

  auto dry = exclude_from_git(repo, kName, true);
  ASSERT_TRUE(dry.ok() && *dry);
  EXPECT_EQ(read_bytes(exclude), before);

  auto added = exclude_from_git(repo, kName, false);
  ASSERT_TRUE(added.ok()) << added.error();
  ASSERT_TRUE(*added);
  EXPECT_FALSE((*added)->removed);
  EXPECT_EQ(read_bytes(exclude), before + "/.claude/settings.local.json\n");
  auto again = exclude_from_git(repo, kName, false);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);

  auto removed = stop_excluding(repo, kName, false);
  ASSERT_TRUE(removed.ok() && *removed);
  EXPECT_TRUE((*removed)->removed);
  EXPECT_EQ(read_bytes(exclude), before);
  auto nothing = stop_excluding(repo, kName, false);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(*nothing);
}

TEST(GitExclude, LeavesAloneWhatGitIgnoresAndWhatIsNoWorkTreeOfItsOwn) {
  ScratchDir dir;
  const auto repo = dir / "repo";
  git_init(repo);
  std::ofstream(repo / ".gitignore") << ".claude/\n";
  auto ignored = exclude_from_git(repo, kName, false);
  ASSERT_TRUE(ignored.ok());
  EXPECT_FALSE(*ignored);

  // A folder with a `.git` of its own that git does not take for a
  // repository, inside a real one: the outer repository is not touched.
  const auto inner = repo / "inner";
  std::filesystem::create_directories(inner / ".git");
  const std::string outer = read_bytes(repo / ".git" / "info" / "exclude");
  for (const bool remove : {false, true}) {
    auto edit = remove ? stop_excluding(inner, kName, false) : exclude_from_git(inner, kName, false);
    ASSERT_TRUE(edit.ok());
    EXPECT_FALSE(*edit);
  }
  EXPECT_EQ(read_bytes(repo / ".git" / "info" / "exclude"), outer);
}

}  // namespace
}  // namespace zelvane::init
