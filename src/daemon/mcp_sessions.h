// The daemon's side of the tool layer: the event hub as every session's
// event sink and as the registry of connected sessions, and the factory that
// gives each new MCP session its own MemoryServer over the daemon's store,
// hub and shared tool state. Any thread.
#pragma once

#include <memory>

#include "daemon/event_hub.h"
#include "daemon/live_sessions.h"
#include "daemon/mcp_http.h"
#include "platform/runtime.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::daemon {

// Each new session: a tool session on the store's default branch with the
// hub as its event sink and registry, registered in `sessions` for the
// autopilot and then served by a MemoryServer (whose writes run off the
// connection threads when `writes_wait_for_flush`); when the session ends, a
// client that announced itself is announced gone.
McpHttpService::Factory daemon_session_factory(platform::Runtime& runtime, std::shared_ptr<BranchStore> store,
                                               std::shared_ptr<EventHub> events,
                                               std::shared_ptr<tools::SharedToolState> shared,
                                               std::shared_ptr<LiveSessions> sessions, bool writes_wait_for_flush);

}  // namespace zelvane::daemon
