// The daemon's registry of its MCP sessions, for the autopilot: weak handles
// in the order the sessions were registered. A session that has ended leaves
// a dead entry, dropped the next time the registry is read or written. Only
// the MCP route's sessions are registered; the command line's operations and
// in-process sessions never are.
// Any thread; the lock is held only while the list is pruned and copied.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "tools/session.h"

namespace zelvane::daemon {

class LiveSessions {
 public:
  LiveSessions() = default;
  LiveSessions(const LiveSessions&) = delete;
  LiveSessions& operator=(const LiveSessions&) = delete;

  // Appends the session's weak handle after dropping the dead entries.
  void register_session(const std::shared_ptr<tools::ToolSession>& session);
  // A strong handle to every live session, in registration order, after
  // dropping the dead entries.
  std::vector<std::shared_ptr<tools::ToolSession>> live_sessions();

 private:
  void drop_dead();  // callers hold mu_

  std::mutex mu_;
  std::vector<std::weak_ptr<tools::ToolSession>> sessions_;  // guarded by mu_
};

}  // namespace zelvane::daemon
