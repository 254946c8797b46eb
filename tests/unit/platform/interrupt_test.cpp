// Ctrl-C and SIGTERM as stop requests while a command watches for them.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace zelvane::platform {
namespace {

bool wait_until(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return flag.load();
}

TEST(Interrupt, SignalsWhileWatchedBecomeAStopRequest) {
  // SIGHUP (the terminal closed) asks for the end that SIGTERM asks for.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    InterruptScope scope;
    std::atomic<bool> called{false};
    StopWatch watch([&] { called.store(true); });
    EXPECT_FALSE(stop_requested());
    ASSERT_EQ(std::raise(sig), 0);  // would end the test program if not handled
    EXPECT_TRUE(stop_requested());
    EXPECT_TRUE(wait_until(called));
  }
}

TEST(Interrupt, TheRequestEndsWithTheLastScopeAndTheCallersHandlingReturns) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    InterruptScope outer;
    {
      InterruptScope inner;
      StopWatch watch;
      request_stop_for_test();
    }
    EXPECT_TRUE(stop_requested());
  }
  EXPECT_FALSE(stop_requested());
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(Interrupt, AWatchMadeAfterTheRequestIsCalledAtOnce) {
  InterruptScope scope;
  StopWatch first;
  request_stop_for_test();
  std::atomic<bool> called{false};
  StopWatch late([&] { called.store(true); });
  EXPECT_TRUE(wait_until(called));
}

// A caller that ignores SIGHUP (nohup) keeps it ignored, and gets its own
// handling back when the last scope ends.
TEST(Interrupt, AnIgnoredHangupStaysIgnored) {
  struct sigaction ignore {}, saved {}, during {}, after {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, &saved);
  {
    InterruptScope scope;
    sigaction(SIGHUP, nullptr, &during);
  }
  sigaction(SIGHUP, nullptr, &after);
  sigaction(SIGHUP, &saved, nullptr);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(Interrupt, UnwatchedSignalKeepsItsUsualEffect) {
  EXPECT_EXIT(
      {
        InterruptScope scope;
        std::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace zelvane::platform
