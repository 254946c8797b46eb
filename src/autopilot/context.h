// What every operation of the autopilot engine works on: the daemon's store,
// its sidecar state, its registry of live MCP sessions and its event channel.
// Built by the engine for each request from the daemon's shared state; every
// member is shared and safe to use from any thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "daemon/live_sessions.h"
#include "persist/sidecar.h"
#include "tools/event_sink.h"
#include "zelvane/store.h"

namespace zelvane::autopilot {

// The client name the autopilot acts under: its events, lessons and counters.
inline constexpr std::string_view kAutopilotClient = "zelvane-autopilot";

struct EngineContext {
  std::shared_ptr<BranchStore> store;         // never null
  std::shared_ptr<SidecarState> sidecar;      // never null
  std::shared_ptr<daemon::LiveSessions> sessions;  // null: no session is live
  std::shared_ptr<tools::EventSink> events;   // null: events are dropped
};

// Every live session of the registry, in registration order (none without one).
std::vector<std::shared_ptr<tools::ToolSession>> live_sessions(const EngineContext& context);

}  // namespace zelvane::autopilot
