// Where a write inside a folder really lands, with real links: out of the
// folder, into nothing, or home again; and the bounded read of regular files
// and the owner and mode checks made before a file is replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/contained_path.h"
#include "platform/file_access.h"
#include "test_env.h"

namespace zelvane::platform {
namespace {

using testing::ScratchDir;
using Kind = RealTarget::Kind;

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(RealTargetWithin, FollowsEveryLinkOnTheWay) {
  ScratchDir dir;
  const auto root = dir / "repo";
  const auto outside = dir / "outside";
  write(root / "a.md", "a");
  write(root / "shared" / "b.md", "b");
  write(outside / "victim", "v");
  std::filesystem::create_directories(outside / "dir");
  namespace fs = std::filesystem;
  fs::create_symlink("../outside/victim", root / "AGENTS.md");
  fs::create_symlink("../outside/missing", root / "CLAUDE.md");
  fs::create_symlink("nothing-here.md", root / "GEMINI.md");
  fs::create_symlink("a.md", root / "QWEN.md");
  fs::create_symlink("../outside/dir", root / ".claude");
  fs::create_symlink("shared", root / ".cursor");
  fs::create_symlink("/dev/zero", root / "zero");
  fs::create_symlink("y", root / "x");
  fs::create_symlink("../outside/victim", root / "y");
  fs::create_symlink("../repo/a.md", root / "home-again");
  fs::create_symlink("missing-dir/inner", root / "deep");

  struct Case {
    const char* path;
    Kind kind;
    const char* link;    // relative to the root; "" when none is named
    fs::path target;     // checked when not empty
  };
  const fs::path real_out = fs::canonical(outside);
  const Case cases[] = {
      {"a.md", Kind::kInside, "", {}},
      {"new.md", Kind::kInside, "", {}},
      {"sub/new.md", Kind::kInside, "", {}},
      {"QWEN.md", Kind::kInside, "", {}},
      {"home-again", Kind::kInside, "", {}},
      {".cursor/b.md", Kind::kInside, "", {}},
      {".cursor/new.json", Kind::kInside, "", {}},
      {"AGENTS.md", Kind::kOutside, "AGENTS.md", real_out / "victim"},
      {"CLAUDE.md", Kind::kOutside, "CLAUDE.md", real_out / "missing"},
      {".claude/settings.local.json", Kind::kOutside, ".claude", real_out / "dir" / "settings.local.json"},
      {"zero", Kind::kOutside, "zero", "/dev/zero"},
      {"x", Kind::kOutside, "x", real_out / "victim"},
      {"GEMINI.md", Kind::kDangling, "GEMINI.md", {}},
      {"deep", Kind::kDangling, "deep", {}},
      {"../outside/victim", Kind::kOutside, "", real_out / "victim"},
  };
  for (const Case& c : cases) {
    auto got = real_target_within(Env::system(), root, root / c.path);
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().message;
    EXPECT_EQ(got->kind, c.kind) << c.path;
    if (*c.link) {
      EXPECT_EQ(got->link, root / c.link) << c.path;
    }
    if (!c.target.empty()) {
      EXPECT_EQ(got->target, c.target) << c.path;
    }
  }
}

TEST(RealTargetWithin, JudgesARootReachedThroughALinkByItsRealPath) {
  ScratchDir dir;
  write(dir / "repo" / "a.md", "a");
  std::filesystem::create_symlink("repo", dir / "via");
  std::filesystem::create_symlink("../repo/a.md", dir / "repo" / "b.md");
  for (const char* name : {"a.md", "b.md", "new.md"}) {
    auto got = real_target_within(Env::system(), dir / "via", dir / "via" / name);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->kind, Kind::kInside) << name;
  }
}

TEST(RealTargetWithin, RefusesALoopOfLinks) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "repo");
  std::filesystem::create_symlink("loop", dir / "repo" / "loop");
  auto got = real_target_within(Env::system(), dir / "repo", dir / "repo" / "loop");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ELOOP);
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesUpToTheCap) {
  ScratchDir dir;
  write(dir / "small", "12345");
  write(dir / "big", std::string(100, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink("/dev/urandom", dir / "random");
  std::filesystem::create_symlink("fifo", dir / "to-fifo");

  auto small = read_regular_file(Env::system(), dir / "small", 5);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small, "12345");
  auto big = read_regular_file(Env::system(), dir / "big", 99);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().code, EFBIG);
  EXPECT_EQ(big.error().message, "it is 100 bytes, over the limit of 99");
  for (const char* name : {"fifo", "zero", "random", "to-fifo"}) {
    auto got = read_regular_file(Env::system(), dir / name, 1 << 20);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error().message, "it is not a regular file") << name;
  }
  EXPECT_TRUE(read_regular_file(Env::system(), dir / "missing", 10).error().not_found());
}

TEST(WriteBar, NamesReadOnlyFilesAndFilesOfAnotherUser) {
  ScratchDir dir;
  write(dir / "mine", "m");
  write(dir / "locked", "l");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0444), 0);
  EXPECT_EQ(write_bar(dir / "mine").bar, WriteBar::kNone);
  EXPECT_EQ(write_bar(dir / "missing").bar, WriteBar::kNone);
  const FileWriteBar locked = write_bar(dir / "locked");
  EXPECT_EQ(locked.bar, WriteBar::kReadOnly);
  EXPECT_EQ(locked.mode, 0444u);
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
  write(dir / "theirs", "t");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  const FileWriteBar theirs = write_bar(dir / "theirs");
  EXPECT_EQ(theirs.bar, WriteBar::kOtherOwner);
  EXPECT_EQ(theirs.owner, 65534u);
}

}  // namespace
}  // namespace zelvane::platform
