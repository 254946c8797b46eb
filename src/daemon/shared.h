// The records that every connection, route, MCP session and housekeeping
// task of one daemon shares: the activity clock, the shutdown signal, the
// event hub, the sidecar state, the store, the tokens, the port, the live MCP
// sessions and the ports of the Brain and the autopilot. The run
// builds one DaemonShared; each connection gets its own copy. Every member is
// immutable after start or a shared handle that is safe from any thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime.h"

#include "daemon/event_hub.h"
#include "platform/runtime.h"
#include "persist/sidecar.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::daemon {

class McpHttpService;
class BrainPort;
class AutopilotPort;
class LiveSessions;

// When the daemon last served a request that counts as activity.
class ActivityClock {
 public:
  explicit ActivityClock(std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now())
      : origin_(origin) {}
  // Milliseconds from the origin to now (0 when the clock reads earlier).
  uint64_t now_ms() const;
  // One relaxed atomic store of now_ms().
  void stamp() { last_activity_ms_.store(now_ms(), std::memory_order_relaxed); }
  uint64_t last_activity_ms() const { return last_activity_ms_.load(std::memory_order_relaxed); }

 private:
  std::chrono::steady_clock::time_point origin_;
  std::atomic<uint64_t> last_activity_ms_{0};
};

struct DaemonShared {
  std::shared_ptr<McpHttpService> mcp_service;
  std::string token;       // the daemon token: opens every route
  std::string read_token;  // opens only the read routes
  std::shared_ptr<ActivityClock> activity;
  std::shared_ptr<platform::ShutdownSignal> shutdown;
  std::shared_ptr<EventHub> events;
  std::shared_ptr<BranchStore> store;
  std::shared_ptr<SidecarState> sidecar;
  std::shared_ptr<tools::SharedToolState> tool_state;  // the sidecar and the board's claims, for operations and MCP
  uint16_t port = 0;
  // Runs store work on its blocking pool, or brief store work in place
  // (run_brief). Outlives every request.
  platform::Runtime* runtime = nullptr;
  // The Brain's page and routes; null: the Brain's paths answer 501.
  std::shared_ptr<const BrainPort> brain;
  // The MCP sessions the autopilot may act on; null: none are registered.
  std::shared_ptr<LiveSessions> sessions;
  // The autopilot engine; null: the autopilot route answers 501.
  std::shared_ptr<const AutopilotPort> autopilot;
  // Each write waits for a flush of the log shared with other writers (fsync
  // `always`): writes then run on the blocking pool, never in place on a
  // connection thread, whose other connections would wait through the flush.
  bool writes_wait_for_flush = false;
};

}  // namespace zelvane::daemon
