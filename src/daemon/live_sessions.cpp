#include "daemon/live_sessions.h"

#include <algorithm>

namespace zelvane::daemon {

void LiveSessions::drop_dead() {
  std::erase_if(sessions_, [](const std::weak_ptr<tools::ToolSession>& s) { return s.expired(); });
}

void LiveSessions::register_session(const std::shared_ptr<tools::ToolSession>& session) {
  std::lock_guard lock(mu_);
  drop_dead();
  sessions_.push_back(session);
}

std::vector<std::shared_ptr<tools::ToolSession>> LiveSessions::live_sessions() {
  std::vector<std::shared_ptr<tools::ToolSession>> live;
  std::lock_guard lock(mu_);
  drop_dead();
  live.reserve(sessions_.size());
  for (const auto& weak : sessions_) {
    if (auto strong = weak.lock()) live.push_back(std::move(strong));
  }
  return live;
}

}  // namespace zelvane::daemon
