// Reads and writes on descriptors against real pipes and sockets: reading to
// the end or to a limit, a failed read that keeps what came before, a write
// whose reader went away, the wake pipe against input, and whether a kept
// connection is quiet.
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/descriptors.h"

namespace zelvane::platform {
namespace {

// A pipe whose ends close with the test.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds[0]; }
  int write_end() const { return fds[1]; }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(ReadToEnd, ReadsEverythingOrStopsAtTheLimit) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program itself runs: the writer may outlive the reader
  struct Case {
    size_t limit;
    std::string want;
  };
  const std::string input(200000, 'x');  // more than one read takes
  for (const Case& c : {Case{std::string::npos, input}, Case{70000, input.substr(0, 70000)}, Case{0, ""}}) {
    Pipe pipe;
    std::thread writer([&] {
      (void)write_all(pipe.write_end(), input);
      pipe.close_write();
    });
    std::string text;
    EXPECT_TRUE(read_to_end(pipe.read_end(), text, c.limit)) << c.limit;
    pipe.close_read();  // a writer still writing gets EPIPE, not a hang
    writer.join();
    EXPECT_EQ(text, c.want) << c.limit;
  }
}

TEST(ReadToEnd, AFailureKeepsWhatCameBefore) {
  std::string text = "before";
  auto read = read_to_end(-1, text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, EBADF);
  EXPECT_EQ(text, "before");
}

TEST(WriteAll, AReaderThatWentAwayIsABrokenPipe) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program itself runs
  Pipe pipe;
  pipe.close_read();
  auto written = write_all(pipe.write_end(), "lost");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().broken_pipe());
  EXPECT_FALSE(OsError::from_errno(EBADF).broken_pipe());
}

TEST(WakePipe, AWakeComesFirstAndInputOtherwiseEndsTheWait) {
  struct Case {
    bool input;
    bool woken;
    Readiness want;
  };
  for (const Case& c : {Case{true, false, Readiness::kReadable}, Case{false, true, Readiness::kWoken},
                        Case{true, true, Readiness::kWoken}}) {
    Pipe pipe;
    WakePipe wake;
    if (c.input) {
      ASSERT_TRUE(write_all(pipe.write_end(), "x"));
    }
    if (c.woken) wake.wake();
    EXPECT_EQ(wake.wait_readable(pipe.read_end()), c.want) << c.input << c.woken;
  }
  // The end of the input is readable too, and a wake from another thread
  // ends a wait that has nothing to read.
  Pipe ended;
  ended.close_write();
  EXPECT_EQ(WakePipe().wait_readable(ended.read_end()), Readiness::kReadable);
  Pipe quiet;
  WakePipe wake;
  std::thread waker([&] { wake.wake(); });
  EXPECT_EQ(wake.wait_readable(quiet.read_end()), Readiness::kWoken);
  waker.join();
}

TEST(SocketIsQuiet, OnlyWhileThePeerNeitherSendsNorCloses) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EXPECT_TRUE(socket_is_quiet(fds[0]));
  ASSERT_TRUE(write_all(fds[1], "?"));
  EXPECT_FALSE(socket_is_quiet(fds[0]));
  EXPECT_FALSE(socket_is_quiet(fds[0]));  // the peek took nothing
  char byte;
  ASSERT_EQ(::read(fds[0], &byte, 1), 1);
  EXPECT_TRUE(socket_is_quiet(fds[0]));
  ::close(fds[1]);
  EXPECT_FALSE(socket_is_quiet(fds[0]));
  ::close(fds[0]);
}

}  // namespace
}  // namespace zelvane::platform
