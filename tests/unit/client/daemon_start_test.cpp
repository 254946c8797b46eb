// Starting, finding and stopping a daemon as a client does, with stand-in
// programs for the daemon (ZELVANE_LAUNCH) and a scripted peer for /shutdown.
#include "client/daemon_start.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/version.h"
#include "fake_server.h"
#include "persist/dirlock.h"
#include "test_env.h"

namespace zelvane::client {
namespace {

using testing::ScratchDir;
using testing::TestEnv;

// Checks how a client reads its start settings, launches a daemon, recognises one already running
// and stops it. Shell scripts play a daemon that exits, dies or hangs, so start_daemon can be
// followed through its wait to its error text. HeldDirectory plays a daemon that already runs, by
// locking the data directory and publishing an endpoint there. The directory is the state shared
// by all of this: the lock shows that someone owns it, the endpoint file says who and where, and
// the log keeps a started program's output.
TEST(StartTimeout, ReadsWholeSecondsAboveZero) {
  struct Case {
    std::optional<std::string> value;
    std::optional<int64_t> seconds;  // none: refused
  };
  // Unset and blank values both give the default of 60, and spaces around a number are ignored.
  // The last value, near 10^20, does not fit in a signed 64-bit integer, whose largest value is
  // about 9.2 * 10^18, and is refused instead of wrapping.
  const Case cases[] = {
      {std::nullopt, 60}, {"", 60},       {"   ", 60},      {" 90 ", 90},     {"+5", 5},
      {"0", std::nullopt}, {"-5", std::nullopt}, {"5s", std::nullopt}, {"+", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    TestEnv env;
    if (c.value) env.vars["ZELVANE_START_TIMEOUT"] = *c.value;
    auto timeout = start_timeout(env);
    if (c.seconds) {
      ASSERT_TRUE(timeout.ok()) << *c.value;
      EXPECT_EQ(timeout->count(), *c.seconds);
    } else {
      ASSERT_FALSE(timeout.ok()) << *c.value;
      EXPECT_EQ(start_error_text(timeout.error()),
                "cannot start the Zelvane daemon: ZELVANE_START_TIMEOUT must be a whole number of seconds above "
                "zero, got `" + *c.value + "`");
    }
  }
}

TEST(LaunchCommand, TakesANonEmptyStringArrayFromTheEnvironment) {
  TestEnv env;
  env.vars["ZELVANE_LAUNCH"] = R"(["/opt/z b/zelvane", "--flag"])";
  LaunchCommand launch = launch_command(env);
  EXPECT_EQ(launch.program, "/opt/z b/zelvane");
  EXPECT_EQ(launch.args, std::vector<std::string>{"--flag"});
  // An unusable value is no error: another program is chosen instead, and it must not be empty.
  for (const char* ignored : {"[]", "not json", "[1, 2]", "{\"a\": 1}"}) {
    env.vars["ZELVANE_LAUNCH"] = ignored;
    EXPECT_NE(launch_command(env).program, "/opt/z b/zelvane") << ignored;
    EXPECT_FALSE(launch_command(env).program.empty()) << ignored;
  }
}

TEST(DisplayCommandLine, QuotesArgumentsWithASpace) {
  // This is text for people, not for a shell. Only a space brings quotes, so the empty argument
  // shows as two spaces in a row and the tab stays bare.
  EXPECT_EQ(display_command_line({"/opt/z b/zelvane", "serve", "", "a\tb"}), "\"/opt/z b/zelvane\" serve  a\tb");
}

// A stand-in daemon: a shell script that gets the daemon's arguments after it.
LaunchCommand shell(const std::string& script) { return LaunchCommand{"/bin/sh", {"-c", script, "sh"}}; }

TEST(StartDaemon, AProgramThatExitsEndsTheWaitWithItsCodeAndLog) {
  ScratchDir dir;
  TestEnv env;
  env.vars["ZELVANE_START_TIMEOUT"] = "30";
  // The program exits long before the limit of 30 seconds, so the wait must end with the process
  // and not with the clock. Each line has trailing spaces and a blank line after it, to show that
  // the log tail drops both.
  auto started = start_daemon(dir.path(), shell("for i in $(seq 20); do echo \"line $i  \" >&2; echo >&2; done; exit 3"),
                              600, {}, env);
  ASSERT_FALSE(started.ok());
  const std::string text = start_error_text(started.error());
  EXPECT_TRUE(text.starts_with("cannot start the Zelvane daemon: the Zelvane daemon did not start after ")) << text;
  EXPECT_NE(text.find("s (its process exited with code 3 before serving).\n  Tried: /bin/sh -c \"for i in"),
            std::string::npos) << text;
  EXPECT_NE(text.find(" sh serve --data-dir " + dir.path().native() + " --port 0 --idle-timeout 600\n"),
            std::string::npos) << text;
  std::string tail = "  Its own output is in " + (dir.path() / "zelvane-daemon.log").native() + ", which ends:";
  for (int i = 13; i <= 20; ++i) tail += "\n      line " + std::to_string(i);
  EXPECT_NE(text.find(tail + "\n  What to do: "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("allow longer with ZELVANE_START_TIMEOUT=180 and try again.")) << text;
}

TEST(StartDaemon, ADeathBySignalShowsAsAShellShowsIt) {
  ScratchDir dir;
  TestEnv env;
  // The shell kills itself with signal 9, and a shell reports such a death as 128 + 9 = 137.
  auto started = start_daemon(dir.path(), shell("kill -9 $$"), 600, {}, env);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(start_error_text(started.error()).find("(its process exited with code 137 before serving)"),
            std::string::npos);
}

TEST(StartDaemon, TheSpawnHelperIsRunAndItsFailureShown) {
  ScratchDir dir;
  TestEnv env;
  // The helper ignores what it is given and fails. Its message, trimmed, must appear in place of
  // an error about the missing program, which shows that the helper was run and the program was
  // not started directly.
  env.vars["ZELVANE_SPAWN_VIA"] = R"(["/bin/sh", "-c", "echo '  helper says no  ' >&2; exit 1", "sh"])";
  auto started = start_daemon(dir.path(), LaunchCommand{"/nonexistent", {}}, 600, {}, env);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(start_error_text(started.error()), "cannot start the Zelvane daemon: the spawn helper failed: helper says no");
  // An empty array is no helper: the program is started directly (and is missing).
  env.vars["ZELVANE_SPAWN_VIA"] = "[]";
  started = start_daemon(dir.path(), LaunchCommand{"/nonexistent", {}}, 600, {}, env);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(start_error_text(started.error()), "cannot start the Zelvane daemon: No such file or directory");
}

TEST(StartDaemon, ProgressIsReportedOnceAfterThreeSeconds) {
  ScratchDir dir;
  TestEnv env;
  env.vars["ZELVANE_START_TIMEOUT"] = "4";
  int calls = 0;
  std::chrono::nanoseconds seen{};
  // exec puts the sleep in the shell's own process, so the process started is still alive at the 4
  // second limit. The error must therefore speak of the limit and not of an exit.
  auto started = start_daemon(dir.path(), shell("exec sleep 5"), 600,
                              [&](std::chrono::nanoseconds elapsed) { ++calls, seen = elapsed; }, env);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_GE(seen, std::chrono::seconds(3));
  EXPECT_NE(start_error_text(started.error()).find("did not start within 4s (no endpoint file appeared)"),
            std::string::npos);
  // The first 40 characters end just after the seconds; elapsed time a little over 3 seconds is
  // shown as 3s.
  EXPECT_EQ(start_progress_text(seen).substr(0, 40), "still starting the Zelvane daemon (3s so");
}

// Holds the directory's lock and publishes `endpoint`, as a daemon would.
class HeldDirectory {
 public:
  HeldDirectory(const std::filesystem::path& dir, const Endpoint& endpoint) {
    // The lock comes first because write_endpoint takes it as an argument. The object must stay in
    // scope while the test looks at the directory, as it keeps the lock.
    auto lock = persist::lock_data_dir(dir);
    EXPECT_TRUE(lock.ok());
    lock_.emplace(std::move(lock).value());
    EXPECT_TRUE(persist::write_endpoint(*lock_, endpoint).ok());
  }

 private:
  // Optional because the lock is obtained in the constructor's body, after the members have been
  // built.
  std::optional<persist::DirLock> lock_;
};

TEST(RunningDaemonVersion, ADaemonOfAnotherVersionIsAClash) {
  ScratchDir dir;
  Endpoint endpoint = persist::new_endpoint();
  // The test starts no server for this port: the clash is found from the version in the endpoint
  // file.
  endpoint.port = 9;
  endpoint.token = "t";
  endpoint.zelvane_version = "0.1.0";
  HeldDirectory held(dir.path(), endpoint);
  auto found = running_daemon_version(dir.path());
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(start_error_text(found.error()),
            "a Zelvane daemon from version 0.1.0 already owns " + dir.path().native() + ", and this is version " +
                kZelvaneVersion +
                ".\nTwo versions must not share one store: the formats they write need not match, and guessing is "
                "how data gets corrupted.\nRun `zelvane stop` to shut the running one down, then try again. After an "
                "upgrade through a package installer, any tool still running the old `zelvane mcp` keeps the old "
                "version until that tool is restarted.");
  // start_daemon refuses it the same way and starts nothing.
  auto started = start_daemon(dir.path(), shell("exit 0"), 600, {});
  ASSERT_FALSE(started.ok());
  // A started program's output goes to this log in the data directory, so its absence shows that
  // nothing was launched.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "zelvane-daemon.log"));
}

TEST(StopDaemon, NothingRunningAndAPortlessHolder) {
  ScratchDir dir;
  auto nothing = stop_daemon(dir.path());
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, "nothing is running on " + dir.path().native());
  // This endpoint has no port, which marks a holder that is not a daemon. The process named is the
  // test itself, since it takes the lock.
  Endpoint endpoint = persist::new_endpoint();
  HeldDirectory held(dir.path(), endpoint);
  auto refused = stop_daemon(dir.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "process " + std::to_string(::getpid()) + " owns " + dir.path().native() +
                                 " but is not a daemon, so there is nothing to stop.\nIt will release the directory "
                                 "when it exits.");
}

TEST(StopDaemon, ARejectedTokenIsReportedAtOnce) {
  ScratchDir dir;
  testing::FakeServer peer({testing::http_answer(401, "no\n", "text/plain")});
  Endpoint endpoint = persist::new_endpoint();
  endpoint.port = peer.port();
  endpoint.token = "secret";
  endpoint.zelvane_version = kZelvaneVersion;
  // The lock stays held through the call, so stop_daemon has to return on the 401 itself and
  // cannot count on the directory being released.
  HeldDirectory held(dir.path(), endpoint);
  auto stopped = stop_daemon(dir.path());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "the daemon rejected the token in its own endpoint file");
  // The request is compared from its first byte to the blank line, so a change in the order of the
  // headers fails here as well.
  EXPECT_TRUE(peer.request().starts_with("POST /shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                         "\r\nAuthorization: Bearer secret\r\nContent-Length: 0\r\n"
                                         "Connection: close\r\n\r\n"));
}

TEST(DaemonEndpointUrl, NamesWhatIsMissing) {
  Endpoint endpoint;
  EXPECT_EQ(daemon_endpoint_url(endpoint).error(), "the endpoint file names no port");
  // Port 0 counts as no port. The checks go port first and then token, so the token is only missed
  // once the port is usable.
  endpoint.port = 0;
  EXPECT_EQ(daemon_endpoint_url(endpoint).error(), "the endpoint file names no port");
  endpoint.port = 5;
  EXPECT_EQ(daemon_endpoint_url(endpoint).error(), "the endpoint file carries no token");
  endpoint.token = "t";
  EXPECT_EQ(daemon_endpoint_url(endpoint)->port, 5);
}

}  // namespace
}  // namespace zelvane::client
