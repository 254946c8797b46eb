// The autopilot engine as the daemon reaches it: the engine is built above
// the daemon, which declares here what its autopilot route needs of it;
// `serve` hands the daemon an implementation when it starts it. A daemon
// without one answers every autopilot request 501. The implementation is
// shared by every connection and must be safe to call from many threads at
// once.
#pragma once

#include <string>

#include "daemon/shared.h"
#include "json/value.h"
#include "zelvane/result.h"

namespace zelvane::daemon {

// The engine's refusal of a request: an HTTP status and the text of the
// answer's `error`.
struct AutopilotRefusal {
  unsigned status = 400;
  std::string message;
};

class AutopilotPort {
 public:
  virtual ~AutopilotPort() = default;
  // The reply object for one parsed request. Runs on the blocking pool; may
  // change the store, the sidecar state and the sessions' autopilot state.
  virtual Result<ordered_json, AutopilotRefusal> handle(const DaemonShared& shared,
                                                        const ordered_json& request) const = 0;
};

}  // namespace zelvane::daemon
