#include "daemon/housekeeping.h"

#include <boost/asio/this_coro.hpp>

#include "platform/streams.h"

namespace zelvane::daemon {

namespace asio = boost::asio;

uint64_t ActivityClock::now_ms() const {
  auto elapsed = std::chrono::steady_clock::now() - origin_;
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void print_notice(const std::string& text) {
  // A failure means standard error is gone; nothing else can be said then.
  (void)platform::write_all(platform::kStderrFd, "zelvane: " + text + "\n");
}

namespace {

// Waits out `period` unless the signal fires first; true when it has fired.
asio::awaitable<bool> wait_turn(platform::Wakeup& wakeup, const platform::ShutdownSignal& shutdown,
                                std::chrono::steady_clock::duration period) {
  const auto turn_end = std::chrono::steady_clock::now() + period;
  while (!shutdown.fired() && std::chrono::steady_clock::now() < turn_end)
    co_await wakeup.wait(turn_end - std::chrono::steady_clock::now());
  co_return shutdown.fired();
}

}  // namespace

asio::awaitable<void> save_sidecar_periodically(std::shared_ptr<SidecarState> state,
                                                std::shared_ptr<SidecarFile> file,
                                                std::shared_ptr<platform::ShutdownSignal> shutdown) {
  auto wakeup = std::make_shared<platform::Wakeup>(co_await asio::this_coro::executor);
  platform::ShutdownWatch watch(*shutdown, wakeup);
  for (;;) {
    if (co_await wait_turn(*wakeup, *shutdown, kSavePeriod)) co_return;
    if (auto saved = file->save(*state); !saved) print_notice(saved.error());
  }
}

asio::awaitable<bool> watch_idle(uint64_t idle_timeout_seconds, std::shared_ptr<ActivityClock> clock,
                                 std::shared_ptr<platform::ShutdownSignal> shutdown) {
  if (idle_timeout_seconds == 0) co_return false;
  auto wakeup = std::make_shared<platform::Wakeup>(co_await asio::this_coro::executor);
  platform::ShutdownWatch watch(*shutdown, wakeup);
  for (;;) {
    if (co_await wait_turn(*wakeup, *shutdown, kIdleCheckPeriod)) co_return false;
    uint64_t now = clock->now_ms();
    uint64_t last = clock->last_activity_ms();
    uint64_t idle = now > last ? now - last : 0;
    if (idle / 1000 >= idle_timeout_seconds) {
      shutdown->fire();
      co_return true;
    }
  }
}

}  // namespace zelvane::daemon
