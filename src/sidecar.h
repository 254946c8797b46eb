// The sidecar state of the data directory as one process shares it: the Data
// record (zelvane-sidecar.json) behind the mutex that every session and task
// of the process takes to read or change it.
#pragma once

#include <mutex>

#include "json/sidecar.h"

namespace zelvane {

struct SidecarState {
  mutable std::mutex mu;
  Data data;             // guarded by mu
  bool changed = false;  // guarded by mu; set by every change, cleared once written out
};

}  // namespace zelvane
