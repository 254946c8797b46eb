#include "daemon/serve_command.h"

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/daemon_run.h"
#include "daemon/housekeeping.h"
#include "persist/open.h"
#include "platform/interrupt.h"
#include "platform/runtime.h"

namespace zelvane::daemon {
namespace {

namespace asio = boost::asio;

// Threads that each serve their own share of the connections and run the
// brief store operations in place; each holds three descriptors for its
// waiting.
constexpr unsigned kConnectionThreads = 16;

}  // namespace

Status<std::string> serve_store(std::shared_ptr<BranchStore> store, std::shared_ptr<persist::Store> data_dir,
                                uint64_t idle_timeout, uint64_t session_timeout, uint16_t port,
                                std::shared_ptr<const BrainPort> brain,
                                std::shared_ptr<const AutopilotPort> autopilot, platform::Env& env) {
  DaemonOptions options{idle_timeout, session_timeout, port, std::move(brain), std::move(autopilot)};
  auto shutdown = std::make_shared<platform::ShutdownSignal>();
  std::optional<Result<StopReason, std::string>> outcome;
  {
    // Ends before the store is let go: the runtime joins its blocking pool and
    // stops its io_context first, so no request runs against a closed store.
    auto started =
        platform::Runtime::start(platform::Runtime::default_io_threads(), kServeBlockingThreads, kConnectionThreads);
    if (!started) return Err(std::move(started).error());
    platform::Runtime& runtime = **started;
    runtime.shutdown().on_fire([shutdown] { shutdown->fire(); });
    // Ctrl-C and SIGTERM stop the daemon in order.
    platform::StopWatch stop_watch([shutdown] { shutdown->fire(); });
    // A named coroutine lambda: its captures live as long as the runtime.
    auto daemon = [&]() -> asio::awaitable<void> {
      outcome.emplace(co_await run_daemon(options, store, data_dir, shutdown, runtime, env));
    };
    auto on_strand = [&]() -> asio::awaitable<void> {
      auto strand = asio::make_strand(runtime.io());
      auto task = daemon();  // named: g++ 12 may destroy a temporary of a co_await twice
      co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    };
    auto ran = runtime.block_on(on_strand());
    if (!ran && !outcome) outcome.emplace(Err("the daemon failed: " + ran.error()));
    if (outcome && *outcome) print_notice("daemon stopped (" + std::string(stop_reason_name(**outcome)) + ")");
  }
  if (!outcome) return Err(std::string("the daemon failed"));
  if (!*outcome) return Err(std::move(*outcome).error());
  return {};
}

}  // namespace zelvane::daemon
