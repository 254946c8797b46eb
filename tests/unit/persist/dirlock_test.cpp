// The data-directory lock and the endpoint file: creation modes, left-over
// endpoints, holders that are live, leaving or dead, and the file's exact form.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/version.h"
#include "persist/dirlock.h"
#include "platform/paths.h"
#include "test_env.h"

// POSIX leaves this declaration to the program; it hands the spawned child this process's
// environment.
extern char** environ;

namespace zelvane::persist {
namespace {

using testing::Fault;
using testing::ScratchDir;
using testing::TestEnv;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
  // becomes 0600.
  return st.st_mode & 07777;
}

// Gives the number of a process that has ended. The wait is needed because an ended child that
// nobody has waited for still takes up its number and would look alive.
uint32_t dead_pid() {
  const pid_t child = ::fork();
  // `_exit` leaves at once, so the child neither runs the parent's exit handlers nor writes out
  // its buffered output a second time.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<uint32_t>(child);
}

Endpoint endpoint_for(uint32_t pid, std::optional<uint16_t> port = std::nullopt) {
  Endpoint e;
  e.version = 1;
  e.pid = pid;
  e.port = port;
  // A fixed start time lets the rendered text be compared letter for letter.
  e.started_unix = 1700000000;
  return e;
}

// Writes the file without holding the lock, as if a daemon had left it. Its mode comes from the
// umask, so a test that cares about the mode must set it.
void write_raw_endpoint(const std::filesystem::path& dir, const Endpoint& e) {
  std::ofstream(dir / "zelvane.endpoint") << render_endpoint(e).value();
}

TEST(LockDataDir, CreatesTheDirectoryPrivateWithItsParents) {
  ScratchDir scratch;
  const auto dir = scratch / "a" / "b" / "data";
  {
    // The block ends the lock at its closing brace, so the checks after it see a released
    // directory.
    auto lock = lock_data_dir(dir);
    ASSERT_TRUE(lock.ok()) << lock_error_text(lock.error());
    // Parents that had to be created are private too, not only the last directory.
    EXPECT_EQ(mode_of(scratch / "a"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "zelvane.lock"));
    EXPECT_EQ(std::filesystem::file_size(dir / "zelvane.lock"), 0u);
  }
  // The lock file stays; the lock itself is gone.
  EXPECT_TRUE(std::filesystem::exists(dir / "zelvane.lock"));
  // The file left behind does not stand for a held lock, so taking it again works.
  EXPECT_TRUE(lock_data_dir(dir).ok());
}

TEST(LockDataDir, CannotCreateTheDirectory) {
  ScratchDir scratch;
  // A regular file stands where a parent directory is needed, so creation fails for root as well.
  std::ofstream(scratch / "file") << "x";
  auto lock = lock_data_dir(scratch / "file" / "data");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock_error_text(lock.error()), "cannot create " + (scratch / "file" / "data").native() + ": Not a directory");
}

// The lock file must be this user's own regular file that nobody else may
// write: otherwise its owner decides who holds the directory.
TEST(LockDataDir, ALockFileThatIsNotThisUsersAloneIsRefused) {
  const std::string me = platform::user_name(static_cast<uint32_t>(::geteuid()));
  struct Case {
    const char* name;
    // Changes a good lock file into the one to be refused.
    std::function<void(const std::filesystem::path& lock)> shape;
    bool pose_as_another_user;
    std::string why;
  };
  // The braces stand for the lock file's path, filled in below. The link leads to this user's own
  // good lock file, so it is refused for being a link and not for its target.
  const Case cases[] = {
      {"another user's", [](const auto&) {}, true, "refusing {}: it belongs to " + me},
      {"group-writable", [](const auto& lock) { ::chmod(lock.c_str(), 0620); }, false,
       "refusing {}: group or others can write to it"},
      {"a link", [](const auto& lock) {
         std::filesystem::rename(lock, lock.parent_path() / "elsewhere");
         std::filesystem::create_symlink("elsewhere", lock);
       }, false, "cannot open {}: Too many levels of symbolic links"},
      {"a FIFO", [](const auto& lock) {
         std::filesystem::remove(lock);
         ::mkfifo(lock.c_str(), 0600);
       }, false, "refusing {}: it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    // Locking once creates a proper lock file; the temporary result then releases it. The refusal
    // can thus come only from the change made next.
    ASSERT_TRUE(lock_data_dir(scratch.path()).ok());
    const auto lock_path = scratch / "zelvane.lock";
    c.shape(lock_path);
    TestEnv env;
    // The file keeps its owner and the process claims another uid, so the test needs no second
    // account and no root.
    if (c.pose_as_another_user) env.uid = static_cast<uint32_t>(::geteuid()) + 4242;
    auto lock = lock_data_dir(scratch.path(), env);
    ASSERT_FALSE(lock.ok());
    std::string want = c.why;
    want.replace(want.find("{}"), 2, lock_path.native());
    EXPECT_EQ(lock_error_text(lock.error()), want);
  }
}

// Its port and token are trusted only from this user's own regular file that
// nobody else may write; a FIFO in its place does not block the reader.
TEST(Endpoint, AnEndpointThatIsNotThisUsersAloneIsNoEndpoint) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& endpoint)> shape;
    bool pose_as_another_user;
  };
  const Case cases[] = {
      {"another user's", [](const auto&) {}, true},
      {"writable by others", [](const auto& path) { ::chmod(path.c_str(), 0602); }, false},
      {"writable by the group", [](const auto& path) { ::chmod(path.c_str(), 0620); }, false},
      {"a link to a good one", [](const auto& path) {
         std::filesystem::rename(path, path.parent_path() / "copy");
         std::filesystem::create_symlink("copy", path);
       }, false},
      {"a FIFO", [](const auto& path) {
         std::filesystem::remove(path);
         ::mkfifo(path.c_str(), 0600);
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    Endpoint e = new_endpoint();
    e.port = 9000;
    e.token = "t";
    write_raw_endpoint(scratch.path(), e);
    ::chmod((scratch / "zelvane.endpoint").c_str(), 0600);
    // The file must be accepted first; otherwise the missing endpoint below could have some other
    // cause.
    ASSERT_EQ(read_endpoint(scratch.path()), e);
    c.shape(scratch / "zelvane.endpoint");
    TestEnv env;
    if (c.pose_as_another_user) env.uid = static_cast<uint32_t>(::geteuid()) + 4242;
    EXPECT_EQ(read_endpoint(scratch.path(), env), std::nullopt);
  }
}

TEST(ProbeDataDir, NothingThereAndNothingCreated) {
  ScratchDir scratch;
  // Probing must leave no trace: no directory is made for a missing one, and no lock file in an
  // empty one.
  EXPECT_EQ(probe_data_dir(scratch / "missing"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(scratch / "missing"));
  EXPECT_EQ(probe_data_dir(scratch.path()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(scratch / "zelvane.lock"));
}

TEST(DataDirHeld, TheLockDecidesNotTheEndpoint) {
  ScratchDir scratch;
  EXPECT_FALSE(data_dir_held(scratch / "missing"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "missing"));
  {
    // The holder is in this same process, and its lock must still shut out a second attempt.
    // Classic fcntl record locks would not do that, since they belong to the process; many tests
    // here depend on it.
    auto holder = lock_data_dir(scratch.path());
    ASSERT_TRUE(holder.ok());
    // A daemon that is stopping has removed its endpoint but still holds on.
    EXPECT_EQ(probe_data_dir(scratch.path()), std::nullopt);
    EXPECT_TRUE(data_dir_held(scratch.path()));
  }
  EXPECT_FALSE(data_dir_held(scratch.path()));
}

TEST(LockDataDir, ALeftOverEndpointIsDeletedByTheNextOwnerOrProbe) {
  ScratchDir scratch;
  // An empty lock file that nobody holds is what a killed owner leaves behind.
  std::ofstream(scratch / "zelvane.lock") << "";
  write_raw_endpoint(scratch.path(), endpoint_for(dead_pid(), 8123));
  EXPECT_EQ(probe_data_dir(scratch.path()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(scratch / "zelvane.endpoint"));

  // The probe has just deleted the first one, so it is written anew for the lock.
  write_raw_endpoint(scratch.path(), endpoint_for(dead_pid(), 8123));
  auto lock = lock_data_dir(scratch.path());
  ASSERT_TRUE(lock.ok());
  // The lock is still held here, so the deletion happened on taking it and not on letting it go.
  EXPECT_FALSE(std::filesystem::exists(scratch / "zelvane.endpoint"));
}

TEST(LockDataDir, ALiveHolderWithAnEndpointIsReportedAtOnce) {
  ScratchDir scratch;
  auto holder = lock_data_dir(scratch.path());
  ASSERT_TRUE(holder.ok());
  auto published = new_endpoint();
  published.port = 8123;
  // The record carries this process's own number, which is alive, so the holder can be named at
  // once.
  ASSERT_TRUE(write_endpoint(*holder, published).ok());

  TestEnv env;
  env.fake_clock = true;
  auto second = lock_data_dir(scratch.path(), env);
  ASSERT_FALSE(second.ok());
  // No pause at all: a live process named in the endpoint makes waiting pointless.
  EXPECT_EQ(env.sleeps, 0);
  EXPECT_EQ(lock_error_text(second.error()),
            "this data directory is in use by process " + std::to_string(::getpid()) +
                ", serving on 127.0.0.1:8123.\nOnly one process can write to a Zelvane data directory at a time.");
  EXPECT_EQ(probe_data_dir(scratch.path()), published);

  // Without a port yet, there is no serving part.
  ASSERT_TRUE(write_endpoint(*holder, new_endpoint()).ok());
  // The endpoint now has no port, so the text goes straight from the process number to the full
  // stop.
  second = lock_data_dir(scratch.path(), env);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(lock_error_text(second.error()),
            "this data directory is in use by process " + std::to_string(::getpid()) +
                ".\nOnly one process can write to a Zelvane data directory at a time.");
}

TEST(LockDataDir, AHolderThatLetsGoWithinTheSecondIsWaitedFor) {
  ScratchDir scratch;
  auto holder = lock_data_dir(scratch.path());
  ASSERT_TRUE(holder.ok());
  TestEnv env;
  env.fake_clock = true;
  // The hook runs within each pause, after the count has gone up, so the lock is let go during the
  // 20th.
  env.on_sleep = [&] {
    if (env.sleeps == 20) *holder = DirLock(env, scratch.path(), nullptr);  // ends the first lock
  };
  auto second = lock_data_dir(scratch.path(), env);
  ASSERT_TRUE(second.ok()) << lock_error_text(second.error());
  // Twenty pauses of 5 ms are 100 ms, well within the second, and the next try succeeds.
  EXPECT_EQ(env.sleeps, 20);
}

TEST(LockDataDir, AStaleEndpointOfADeadProcessIsNeverReportedAsTheHolder) {
  // The lock is held for a while by something that publishes no endpoint (a
  // probe, a holder about to end), while the endpoint file left by a killed
  // daemon names a process that is gone.
  ScratchDir scratch;
  auto holder = lock_data_dir(scratch.path());
  ASSERT_TRUE(holder.ok());
  const uint32_t gone = dead_pid();
  // If this record were believed, the lock would be refused at once, naming a process that no
  // longer exists.
  write_raw_endpoint(scratch.path(), endpoint_for(gone, 8123));

  TestEnv env;
  env.fake_clock = true;
  env.on_sleep = [&] {
    // Pause 150 is at 750 ms, late but still within the second.
    if (env.sleeps == 150) *holder = DirLock(env, scratch.path(), nullptr);
  };
  auto lock = lock_data_dir(scratch.path(), env);
  ASSERT_TRUE(lock.ok()) << lock_error_text(lock.error());
  EXPECT_EQ(env.sleeps, 150);

  // A holder that keeps the lock for the whole second: the refusal names the
  // real holder (this process, from the kernel's table), never the dead one.
  ScratchDir other;
  auto keeper = lock_data_dir(other.path());
  ASSERT_TRUE(keeper.ok());
  write_raw_endpoint(other.path(), endpoint_for(gone, 8123));
  TestEnv patient;
  patient.fake_clock = true;
  auto refused = lock_data_dir(other.path(), patient);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(patient.sleeps, 200);  // a second of 5 ms pauses
  // The port 8123 from the dead record must not appear either, so the text has no serving part.
  EXPECT_EQ(lock_error_text(refused.error()),
            "this data directory is in use by process " + std::to_string(::getpid()) +
                ".\nOnly one process can write to a Zelvane data directory at a time.");
}

TEST(DirLock, EndingItRemovesTheEndpointAndReleasesTheLock) {
  ScratchDir scratch;
  {
    auto lock = lock_data_dir(scratch.path());
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(write_endpoint(*lock, new_endpoint()).ok());
    EXPECT_TRUE(std::filesystem::exists(scratch / "zelvane.endpoint"));
    // Moving must not end the lock: the endpoint is still there right after it. At the brace both
    // objects end, and only the new one has something to release.
    DirLock moved = std::move(*lock);  // the moved-from lock releases nothing
    EXPECT_TRUE(std::filesystem::exists(scratch / "zelvane.endpoint"));
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "zelvane.endpoint"));
  EXPECT_EQ(probe_data_dir(scratch.path()), std::nullopt);
}

TEST(DirLock, AChildProcessNeverKeepsTheLock) {
  ScratchDir scratch;
  // Declared outside the block, because the child has to outlive the lock and be killed
  // afterwards.
  pid_t child = 0;
  {
    auto lock = lock_data_dir(scratch.path());
    ASSERT_TRUE(lock.ok());
    char sleep_arg[] = "sleep", seconds[] = "30";
    char* argv[] = {sleep_arg, seconds, nullptr};
    // The child starts while the lock is held and sleeps for 30 s. A descriptor of the lock file
    // left open in it could keep the lock alive after the parent has let go.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  // The child is still running here, so success shows that it inherited nothing that holds the
  // lock.
  auto again = lock_data_dir(scratch.path());
  EXPECT_TRUE(again.ok()) << lock_error_text(again.error());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(Endpoint, TheFirstRecordAndItsExactForm) {
  TestEnv env;
  const auto e = new_endpoint(env);
  EXPECT_EQ(e.version, 1u);
  EXPECT_EQ(e.pid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(e.zelvane_version, kZelvaneVersion);
  // The first record is made before the server listens, so it has neither a port nor tokens.
  EXPECT_FALSE(e.port || e.token || e.read_token);
  // Two seconds of slack, since the clock may move on between the two readings.
  EXPECT_NEAR(static_cast<double>(e.started_unix), static_cast<double>(::time(nullptr)), 2.0);
  // Fields without a value are left out rather than written as null, and the text ends in a line
  // feed.
  EXPECT_EQ(render_endpoint(endpoint_for(42)).value(),
            "{\n  \"version\": 1,\n  \"pid\": 42,\n  \"started_unix\": 1700000000\n}\n");

  Endpoint full = endpoint_for(42, 8123);
  full.token = "t0k";
  full.read_token = "r34d";
  full.zelvane_version = "0.3.0";
  full.page_build = "0123456789ab";
  // The order of the fields is fixed: port and tokens go between `pid` and `started_unix`, not at
  // the end.
  EXPECT_EQ(render_endpoint(full).value(),
            "{\n  \"version\": 1,\n  \"pid\": 42,\n  \"port\": 8123,\n  \"token\": \"t0k\",\n  \"read_token\": "
            "\"r34d\",\n  \"started_unix\": 1700000000,\n  \"zelvane_version\": \"0.3.0\",\n  \"page_build\": "
            "\"0123456789ab\"\n}\n");
}

TEST(Endpoint, WrittenPrivateFromCreationAndReadBack) {
  ScratchDir scratch;
  auto lock = lock_data_dir(scratch.path());
  ASSERT_TRUE(lock.ok());
  // A left-over temporary file of a looser mode, and an old endpoint.
  std::ofstream(scratch / "zelvane.endpoint.tmp") << "old";
  ::chmod((scratch / "zelvane.endpoint.tmp").c_str(), 0644);
  Endpoint e = new_endpoint();
  e.port = 9000;
  e.token = "secret-token";
  ASSERT_TRUE(write_endpoint(*lock, e).ok());
  // The old temporary file was readable by all (0644). Had its mode been kept, the token would be
  // open to other users after the rename.
  EXPECT_EQ(mode_of(scratch / "zelvane.endpoint"), 0600u);
  // The rename has used up the temporary file.
  EXPECT_FALSE(std::filesystem::exists(scratch / "zelvane.endpoint.tmp"));
  EXPECT_EQ(read_endpoint(scratch.path()), e);
}

TEST(Endpoint, UnreadableEndpointsAreNoEndpoint) {
  ScratchDir scratch;
  EXPECT_EQ(read_endpoint(scratch.path()), std::nullopt);
  // Empty, cut short, not JSON, a field of the wrong type, and a byte that is not UTF-8: each
  // reads as if there were no file.
  for (const char* text : {"", "{", "not json", "{\"pid\": \"x\"}", "\xff"}) {
    std::ofstream(scratch / "zelvane.endpoint") << text;
    EXPECT_EQ(read_endpoint(scratch.path()), std::nullopt) << text;
  }
}

TEST(Endpoint, WriteFailuresNameTheStepAndTheFile) {
  struct Case {
    const char* op;
    std::string want_prefix;
  };
  ScratchDir scratch;
  const auto tmp = (scratch / "zelvane.endpoint.tmp").native();
  // These are the steps in the order they happen. The first three work on the temporary file and
  // name it; the last puts it in place and names the endpoint itself.
  const Case cases[] = {
      {"open", "cannot create " + tmp + ": "},
      {"write", "cannot write " + tmp + ": "},
      {"sync", "cannot flush " + tmp + ": "},
      {"rename", "cannot install " + (scratch / "zelvane.endpoint").native() + ": "},
  };
  for (const auto& c : cases) {
    TestEnv env;
    // The lock is taken before the fault is set, so that the fault strikes the endpoint's writing
    // and not the locking. `env` is declared first and so outlives the lock that was given it.
    auto lock = lock_data_dir(scratch.path(), env);
    ASSERT_TRUE(lock.ok());
    env.fault = [&](std::string_view op, const std::filesystem::path&) -> std::optional<Fault> {
      if (op == c.op) return Fault{ENOSPC};
      return std::nullopt;
    };
    auto written = write_endpoint(*lock, new_endpoint(env));
    ASSERT_FALSE(written.ok()) << c.op;
    EXPECT_EQ(lock_error_text(written.error()), c.want_prefix + "No space left on device");
    // Cleared before the lock ends, so that its clean-up runs without faults and the next case
    // starts fresh.
    env.fault = nullptr;
  }
}

}  // namespace
}  // namespace zelvane::persist
