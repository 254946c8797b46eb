// What the daemon's route tests share: the records of a daemon serving a
// store opened over a durable log (fsync `always`), with no Brain, autopilot
// or MCP endpoint.
#pragma once

#include <memory>

#include "daemon/shared.h"
#include "platform/runtime.h"
#include "tools/session.h"

namespace zelvane::testing {

// `store` must have been opened with persist::FsyncPolicy::Always.
inline daemon::DaemonShared durable_daemon_shared(std::shared_ptr<BranchStore> store, platform::Runtime& runtime) {
  daemon::DaemonShared shared;
  shared.events = std::make_shared<daemon::EventHub>();
  shared.sidecar = std::make_shared<SidecarState>();
  shared.tool_state = tools::new_shared_tool_state();
  shared.tool_state->sidecar = shared.sidecar;
  shared.store = std::move(store);
  shared.runtime = &runtime;
  shared.writes_wait_for_flush = true;
  return shared;
}

}  // namespace zelvane::testing
