// The sidecar state of the data directory as one process shares it: the Data
// record (zelvane-sidecar.json) behind the mutex that every session and task
// of the process takes to read or change it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "records/sidecar.h"

namespace zelvane {

struct SidecarState {
  mutable std::mutex mu;
  Data data;             // guarded by mu
  bool changed = false;  // guarded by mu; set by every change, cleared once written out

  // Guarded by mu. The seen marks and the fact records by their order, so
  // that the oldest goes without a walk over its table. Kept by the record
  // helpers of the tool layer, which rebuild them from `data` whenever
  // `indexed` is false: whoever replaces `data` wholesale clears it.
  std::map<uint64_t, std::array<std::string, 3>> seen_by_order;  // namespace, client, branch
  std::map<uint64_t, std::string> facts_by_order;                // fact digest
  bool indexed = false;
};

}  // namespace zelvane
