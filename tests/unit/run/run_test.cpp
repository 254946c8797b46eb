// The command's entry: statuses, where texts go, output errors and the
// signal handling it leaves behind.
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/version.h"

namespace zelvane {
namespace {

// Runs the entry with file descriptors 1 and 2 sent to temporary files.
struct Captured {
  int32_t status;
  std::string out;
  std::string err;
};

std::string read_all(FILE* f) {
  std::string text;
  // Writes through the duplicated descriptor moved the file offset they share to the end, so
  // reading has to start over from the beginning.
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

Captured run(std::vector<std::string> args) {
  // Text still buffered from before the run would otherwise be written to the temporary files and
  // counted as the command's output.
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  // Nothing is flushed between this call and the switch back, so the entry must have written out
  // its buffered text by the time it returns.
  int32_t status = run_cli_main(std::move(args));
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  Captured c{status, read_all(out), read_all(err)};
  std::fclose(out);
  std::fclose(err);
  return c;
}

TEST(RunCliMain, VersionGoesToStandardOutput) {
  Captured c = run({"zelvane", "--version"});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, std::string("zelvane ") + kZelvaneVersion + "\n");
  EXPECT_EQ(c.err, "");
}

TEST(RunCliMain, NoArgumentsPrintsHelpAsAnError) {
  Captured c = run({"/usr/local/bin/zelvane"});
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find("Usage: zelvane [OPTIONS] <COMMAND>"), std::string::npos) << c.err;
}

TEST(RunCliMain, ClosedOutputIsAnOutputError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, a write to the pipe fails with EPIPE, and raises SIGPIPE unless that
  // signal is ignored.
  close(fds[0]);
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* err = std::tmpfile();
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fds[1], 1);
  dup2(fileno(err), 2);
  int32_t status = run_cli_main({"zelvane", "--version"});  // no SIGPIPE death
  // The descriptors are put back before the checks, so that a failed expectation is reported on
  // the real output.
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(fds[1]);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_all(err), "zelvane: cannot write output: Broken pipe\n");
  std::fclose(err);
}

void custom_handler(int) {}

TEST(RunCliMain, KeepsTheCallersInterruptHandlingAndIgnoresSigpipe) {
  struct sigaction mine {}, before {}, after {}, pipe_after {};
  mine.sa_handler = custom_handler;
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, &before);
  (void)run({"zelvane", "--version"});
  // One call does both: it restores the handling from before the test and stores in after what the
  // run left in force.
  sigaction(SIGINT, &before, &after);
  EXPECT_EQ(after.sa_handler, custom_handler);
  sigaction(SIGPIPE, nullptr, &pipe_after);
  // The run leaves SIGPIPE ignored for the whole process, also for whatever runs after it.
  EXPECT_EQ(pipe_after.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace zelvane
