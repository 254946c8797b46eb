// The daemon of one data directory from start to stop: the two tokens, the
// listener on 127.0.0.1, the endpoint file, the shared records, the sidecar
// saver and the idle watchdog, the accept loop, then the ordered stop (the
// sidecar's last save and the log's flush). run_daemon is a coroutine on a
// strand of the runtime's io_context; the runtime must outlive it.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include "daemon/shared.h"
#include "platform/runtime.h"
#include "persist/open.h"
#include "platform/env.h"
#include "zelvane/result.h"
#include "zelvane/store.h"

namespace zelvane::daemon {

// Why a daemon stopped: its idle watchdog fired, or anything else (/shutdown).
enum class StopReason { Idle, Asked };
std::string_view stop_reason_name(StopReason reason);  // "Idle", "Asked"

struct DaemonOptions {
  uint64_t idle_timeout = 600;      // seconds; 0: never stop for idleness
  uint64_t session_timeout = 1800;  // seconds an MCP session may stay unused; 0 counts as 1
  uint16_t port = 0;                // 0: the system chooses
  std::shared_ptr<const BrainPort> brain;  // null: the Brain's paths answer 501
  std::shared_ptr<const AutopilotPort> autopilot;  // null: /autopilot answers 501
};

// 64 lowercase hexadecimal characters from 32 random bytes.
Result<std::string, std::string> new_daemon_token(platform::Env& env = platform::Env::system());

// Serves until `shutdown` fires (by /shutdown, the idle watchdog, or the
// caller, on a signal), then stops in order. Warnings and
// failed sidecar saves go to standard error as "zelvane: ..." lines. The
// error text ends the run (the caller prints it and exits 1).
boost::asio::awaitable<Result<StopReason, std::string>> run_daemon(DaemonOptions options,
                                                                   std::shared_ptr<BranchStore> store,
                                                                   std::shared_ptr<persist::Store> data_dir,
                                                                   std::shared_ptr<platform::ShutdownSignal> shutdown,
                                                                   platform::Runtime& runtime,
                                                                   platform::Env& env = platform::Env::system());

}  // namespace zelvane::daemon
