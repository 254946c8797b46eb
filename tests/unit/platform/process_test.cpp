// The child-process runner against the real /bin/sh.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zelvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A sleep whose command line no other process on the machine shares.
std::string unique_sleep() {
  return "sleep 977." + std::to_string(::getpid() % 100000) + std::to_string(Clock::now().time_since_epoch().count() % 1000);
}

// True when a live process has `pattern` in its command line.
bool survivor(const std::string& pattern) {
  // "[s]leep" keeps the shell that runs pgrep from matching itself.
  const std::string cmd = "pgrep -f '[" + pattern.substr(0, 1) + "]" + pattern.substr(1) + "' >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

CapturedRun sh(const std::string& command, std::chrono::milliseconds limit = 20s,
               const std::filesystem::path& dir = {}) {
  return run_captured(shell_command_request(command, dir), Clock::now() + limit);
}

TEST(ProcessRunner, ExitCodeAndBothTails) {
  const auto run = sh("printf out; printf err >&2; exit 3");
  EXPECT_EQ(run.end, RunEnd::Exited);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.stdout_tail, "out");
  EXPECT_EQ(run.stderr_tail, "err");
  EXPECT_FALSE(run.start_error);
}

TEST(ProcessRunner, RunsInTheWorkingDirectoryWithEmptyInput) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto run = sh("pwd; cat", 20s, dir);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_tail, std::filesystem::canonical(dir).string() + "\n");
}

TEST(ProcessRunner, ChildDoesNotInheritIgnoredSigpipe) {
  // With SIGPIPE ignored, `yes` would see EPIPE and report an error on stderr.
  const auto run = sh("yes | head -c 4");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_tail, "y\ny\n");
  EXPECT_EQ(run.stderr_tail, "");
}

TEST(ProcessRunner, TheChildHasNoDescriptorOfOursAboveTwo) {
  // A socket opened without close-on-exec, as a library may, must not reach
  // the child either.
  const int leaked = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaked, 3);
  const auto run = sh("ls /proc/self/fd");
  ::close(leaked);
  EXPECT_EQ(run.exit_code, 0);
  // 0, 1 and 2, and the descriptor `ls` opens to read the folder.
  std::string fds = run.stdout_tail;
  EXPECT_TRUE(fds == "0\n1\n2\n3\n" || fds == "0\n1\n2\n") << fds;
}

TEST(ProcessRunner, DeathBySignalHasNoExitCode) {
  const auto run = sh("kill -9 $$");
  EXPECT_EQ(run.end, RunEnd::Exited);
  EXPECT_FALSE(run.exit_code);
}

TEST(ProcessRunner, KeepsTheTailOfALongStream) {
  // 10,000 bytes: the reader's buffer is cut to 4096 once it passes 8192,
  // then the rest is appended.
  const auto run = sh("i=0; while [ $i -lt 1000 ]; do printf '%09d\\n' $i; i=$((i+1)); done");
  ASSERT_EQ(run.exit_code, 0);
  std::string all;
  for (int i = 0; i < 1000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%09d\n", i);
    all += line;
  }
  // Where the buffer was cut depends on how the reads fell; it is a tail of
  // the stream, at least 4096 and at most 8192 bytes long.
  EXPECT_GE(run.stdout_tail.size(), kPipeKeptBytes);
  EXPECT_LE(run.stdout_tail.size(), kPipeReadBytes);
  EXPECT_EQ(all.substr(all.size() - run.stdout_tail.size()), run.stdout_tail);
}

TEST(ProcessRunner, WholeOutputUpToItsBound) {
  struct Case {
    const char* command;
    size_t limit;
    size_t kept;
    bool overflowed;
  };
  const Case cases[] = {
      {"head -c 100000 /dev/zero", kWholeOutputBytes, 100000, false},
      {"head -c 2097152 /dev/zero", kWholeOutputBytes, kWholeOutputBytes, true},
      {"head -c 10 /dev/zero >&2", 10, 10, false},
      {"head -c 11 /dev/zero >&2", 10, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto request = shell_command_request(c.command, {});
    request.whole_output_limit = c.limit;
    const auto run = run_captured(request, Clock::now() + 20s);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stdout_tail.size() + run.stderr_tail.size(), c.kept);
    EXPECT_EQ(run.overflowed, c.overflowed);
  }
}

TEST(ProcessRunner, PipeTailRule) {
  struct Case {
    size_t first, second, kept;
  } cases[] = {{100, 100, 200}, {8192, 0, 8192}, {8192, 1, 4096}, {4000, 8000, 4096}, {5000, 100, 5100}};
  for (const auto& c : cases) {
    std::string tail;
    append_pipe_tail(tail, std::string(c.first, 'a'));
    append_pipe_tail(tail, std::string(c.second, 'b'));
    EXPECT_EQ(tail.size(), c.kept) << c.first << "+" << c.second;
    if (c.second > 0) {
      EXPECT_EQ(tail.back(), 'b');
    }
  }
}

TEST(ProcessRunner, TimeLimitKillsTheWholeGroup) {
  const std::string sleeper = unique_sleep();
  const auto start = Clock::now();
  const auto run = sh("echo begun; " + sleeper + " & " + sleeper + "; echo never", 1s);
  const auto took = Clock::now() - start;
  EXPECT_EQ(run.end, RunEnd::TimedOut);
  EXPECT_FALSE(run.exit_code);
  EXPECT_EQ(run.stdout_tail, "begun\n");
  EXPECT_LT(took, 4s);
  EXPECT_FALSE(survivor(sleeper));
}

TEST(ProcessRunner, BackgroundChildHoldingThePipesDoesNotHoldTheCaller) {
  const std::string sleeper = unique_sleep();
  const auto start = Clock::now();
  const auto run = sh(sleeper + " & echo started", 60s);
  const auto took = Clock::now() - start;
  EXPECT_EQ(run.end, RunEnd::Exited);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_tail, "started\n");
  EXPECT_GE(took, 1500ms);  // it waited for the pipes, bounded
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(survivor(sleeper));
}

TEST(ProcessRunner, DeadlineBoundsTheDrainToo) {
  const std::string sleeper = unique_sleep();
  const auto start = Clock::now();
  const auto run = sh(sleeper + " & echo started", 500ms);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_FALSE(survivor(sleeper));
}

TEST(ProcessRunner, MissingWorkingDirectoryIsAStartFailure) {
  const auto run = sh("true", 5s, "/nonexistent/zelvane-test-dir");
  EXPECT_EQ(run.end, RunEnd::NotStarted);
  ASSERT_TRUE(run.start_error);
  EXPECT_TRUE(run.start_error->not_found());
  EXPECT_FALSE(run.exit_code);
}

TEST(ProcessRunner, MissingProgramIsAStartFailure) {
  const auto run = run_captured(SpawnRequest{"/nonexistent/zelvane-sh", {"sh"}, {}}, Clock::now() + 5s);
  EXPECT_EQ(run.end, RunEnd::NotStarted);
  ASSERT_TRUE(run.start_error);
  EXPECT_TRUE(run.start_error->not_found());
}

}  // namespace
}  // namespace zelvane::platform
