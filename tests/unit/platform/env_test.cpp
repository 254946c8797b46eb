// The POSIX Env against the real system: close-on-exec descriptors, the
// whole-file lock, directory creation modes, clocks, processes.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/paths.h"
#include "test_env.h"

namespace zelvane::platform {
namespace {

using testing::ScratchDir;
using testing::TestEnv;

Env& sys() { return Env::system(); }

// Every descriptor this process has open on `path` has close-on-exec set.
void expect_cloexec_on(const std::filesystem::path& path) {
  int seen = 0;
  for (const auto& fd_link : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(fd_link.path(), ec);
    if (ec || target != path) continue;
    const int fd = std::stoi(fd_link.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

TEST(PosixEnv, FilesAreOpenedCloseOnExec) {
  ScratchDir dir;
  auto file = sys().open_file(dir / "f", kRead | kWrite | kCreate, 0600);
  ASSERT_TRUE(file.ok()) << file.error().message;
  expect_cloexec_on(dir / "f");
}

TEST(PosixEnv, CreateModeAppliesFromCreation) {
  ScratchDir dir;
  const mode_t old_mask = ::umask(022);
  auto file = sys().open_file(dir / "secret", kWrite | kCreate | kExclusive, 0600);
  ::umask(old_mask);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(sys().stat(dir / "secret", false)->mode, 0600u);
  auto again = sys().open_file(dir / "secret", kWrite | kCreate | kExclusive, 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, EEXIST);
}

TEST(PosixEnv, LockIsExclusivePerOpenFileEvenInOneProcess) {
  ScratchDir dir;
  auto first = sys().open_file(dir / "zelvane.lock", kRead | kWrite | kCreate);
  auto second = sys().open_file(dir / "zelvane.lock", kRead | kWrite | kCreate);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE((*first)->try_lock().ok());
  auto refused = (*second)->try_lock();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EWOULDBLOCK);
  // Closing another descriptor of the same file keeps the lock (unlike
  // record locks, which any close would drop).
  { auto third = sys().open_file(dir / "zelvane.lock", kRead); }
  EXPECT_FALSE((*second)->try_lock().ok());
  ASSERT_TRUE((*first)->close().ok());
  EXPECT_TRUE((*second)->try_lock().ok());
}

TEST(PosixEnv, ChildProcessCannotTakeAHeldLock) {
  ScratchDir dir;
  auto held = sys().open_file(dir / "zelvane.lock", kRead | kWrite | kCreate);
  ASSERT_TRUE(held.ok() && (*held)->try_lock().ok());
  const pid_t child = ::fork();
  if (child == 0) {
    auto file = Env::system().open_file(dir / "zelvane.lock", kRead | kWrite);
    ::_exit(file.ok() && !(*file)->try_lock().ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PosixEnv, WriteReadTruncateAndSize) {
  ScratchDir dir;
  auto file = sys().open_file(dir / "f", kRead | kWrite | kCreate);
  ASSERT_TRUE(file.ok());
  File& f = **file;
  ASSERT_TRUE(f.write_all("hello world").ok());
  ASSERT_TRUE(f.sync().ok());
  EXPECT_EQ(f.size().value(), 11u);
  ASSERT_TRUE(f.truncate(5).ok());
  EXPECT_EQ(f.seek_to_end().value(), 5u);
  char buffer[16] = {};
  EXPECT_EQ(f.read_at(1, std::span<char>(buffer, 3)).value(), 3u);
  EXPECT_EQ(std::string(buffer, 3), "ell");
  ASSERT_TRUE(f.seek(0).ok());
  EXPECT_EQ(read_fully(f, std::span<char>(buffer, sizeof buffer)).value(), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
}

// Whether any extent of the open file `fd` is reserved but unwritten;
// nothing when the file system does not say.
std::optional<bool> has_unwritten_extent(int fd) {
  constexpr unsigned kExtents = 64;
  std::vector<char> space(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(space.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_UNWRITTEN) return true;
  }
  return false;
}

TEST(PosixEnv, AllocateWritesZerosAfterTheEndAndKeepsThePosition) {
  ScratchDir dir;
  auto file = sys().open_file(dir / "f", kRead | kWrite | kCreate);
  ASSERT_TRUE(file.ok());
  File& f = **file;
  ASSERT_TRUE(f.write_all("head").ok());
  ASSERT_TRUE(f.allocate(4, 100000).ok());
  EXPECT_EQ(f.size().value(), 100004u);
  ASSERT_TRUE(f.write_all("next").ok());  // still at the old end
  ASSERT_TRUE(f.sync_data().ok());
  std::string text = read_text_file(sys(), dir / "f").value();
  EXPECT_EQ(text, "headnext" + std::string(100000 - 4, '\0'));
  // The space holds written zeros, so that a write over it changes data only.
  const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::optional<bool> unwritten = has_unwritten_extent(fd);
  ::close(fd);
  if (unwritten) {
    EXPECT_FALSE(*unwritten);
  }
}

TEST(PosixEnv, AppendingWritesLandAtTheEndWhoeverWrote) {
  ScratchDir dir;
  auto first = sys().open_file(dir / "f", kWrite | kCreate | kAppend);
  auto second = sys().open_file(dir / "f", kWrite | kAppend);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE((*first)->write_all("one\n").ok());
  ASSERT_TRUE((*second)->write_all("two\n").ok());
  ASSERT_TRUE((*first)->write_all("three\n").ok());
  EXPECT_EQ(read_text_file(sys(), dir / "f").value(), "one\ntwo\nthree\n");
}

TEST(PosixEnv, CreateDirsMakesEachNewDirectoryPrivate) {
  ScratchDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir / "existing"));
  std::filesystem::permissions(dir / "existing", std::filesystem::perms(0755));
  const auto deep = dir / "existing" / "a" / "b";
  ASSERT_TRUE(create_dirs(sys(), deep, 0700).ok());
  EXPECT_EQ(sys().stat(dir / "existing", true)->mode, 0755u);
  EXPECT_EQ(sys().stat(dir / "existing" / "a", true)->mode, 0700u);
  EXPECT_EQ(sys().stat(deep, true)->mode, 0700u);
  EXPECT_TRUE(create_dirs(sys(), deep, 0700).ok());  // already there

  std::ofstream(dir / "file") << "x";
  auto blocked = create_dirs(sys(), dir / "file" / "sub", 0700);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, ENOTDIR);
}

TEST(PosixEnv, ReadTextFileRefusesBytesThatAreNotUtf8) {
  ScratchDir dir;
  std::ofstream(dir / "bad", std::ios::binary) << "ok \xff";
  auto text = read_text_file(sys(), dir / "bad");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message, "stream did not contain valid UTF-8");
  auto missing = read_file(sys(), dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().message, "No such file or directory");
  auto directory = read_file(sys(), dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().code, EISDIR);
}

TEST(PosixEnv, ExistenceFollowsLinks) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_directory_symlink(dir / "d", dir / "to_d");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(is_directory(sys(), dir / "to_d"));
  EXPECT_TRUE(path_exists(sys(), dir / "to_d"));
  EXPECT_FALSE(path_exists(sys(), dir / "dangling"));
  EXPECT_EQ(sys().stat(dir / "dangling", false)->kind, FileKind::Symlink);
  auto names = sys().list_dir(dir.path());
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"d", "dangling", "to_d"}));
}

TEST(PosixEnv, WallClockCountsTicksSince1601) {
  const uint64_t ticks = sys().now_ticks_1601();
  const int64_t unix_now = static_cast<int64_t>(std::time(nullptr));
  const int64_t from_ticks = static_cast<int64_t>(ticks / 10'000'000) - 11644473600;
  EXPECT_LE(std::llabs(from_ticks - unix_now), 2);
}

TEST(PosixEnv, ProcessesAndRandomness) {
  EXPECT_TRUE(sys().process_exists(sys().process_id()));
  EXPECT_TRUE(sys().process_exists(1));  // exists even though we may not signal it
  EXPECT_FALSE(sys().process_exists(0));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(sys().process_exists(static_cast<uint32_t>(child)));

  std::array<uint8_t, 64> a{}, b{};
  ASSERT_TRUE(sys().random_bytes(a).ok());
  ASSERT_TRUE(sys().random_bytes(b).ok());
  EXPECT_NE(a, b);
}

TEST(PosixEnv, EnvTextSkipsEmptyAndNonUtf8Values) {
  TestEnv env;
  env.vars = {{"GOOD", "x"}, {"EMPTY", ""}, {"BAD", "\xc3"}};
  EXPECT_EQ(env_text(env, "GOOD"), "x");
  EXPECT_EQ(env_text(env, "EMPTY"), std::nullopt);
  EXPECT_EQ(env_text(env, "BAD"), std::nullopt);
  EXPECT_EQ(env_text(env, "UNSET"), std::nullopt);
}

TEST(Paths, PerUserDataBaseFollowsXdgRules) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"XDG_DATA_HOME", "/x/\xff"}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    TestEnv env;
    env.vars = c.vars;
    auto base = per_user_data_base(env);
    EXPECT_EQ(base ? std::optional<std::string>(base->native()) : std::nullopt, c.want);
  }
  EXPECT_EQ(machine_config_dir(), "/etc");
}

}  // namespace
}  // namespace zelvane::platform
