// The daemon of an opened data directory as `zelvane serve` runs it: a
// runtime of its own, run_daemon until the daemon stops, the stop line, and
// the runtime ended before the caller lets go of the store. Runs on the
// calling thread until the daemon ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "daemon/shared.h"
#include "persist/open.h"
#include "platform/env.h"
#include "zelvane/result.h"
#include "zelvane/store.h"

namespace zelvane::daemon {

// Threads for store work, which may wait on the disk. A write waiting for its
// group's flush holds one: the largest group of a branch can wait for one
// flush while other store work (searches, listings, writes to other
// branches) still finds threads.
inline constexpr unsigned kServeBlockingThreads = kMaxWriteGroup + 32;

// Nothing on success (the stop line is printed); else the error text that the
// dispatcher prints as "zelvane: {}" with exit status 1. `brain` serves the
// Brain's paths (null: they answer 501), `autopilot` the autopilot route
// (null: it answers 501). `env` must outlive the call.
Status<std::string> serve_store(std::shared_ptr<BranchStore> store, std::shared_ptr<persist::Store> data_dir,
                                uint64_t idle_timeout, uint64_t session_timeout, uint16_t port,
                                std::shared_ptr<const BrainPort> brain = nullptr,
                                std::shared_ptr<const AutopilotPort> autopilot = nullptr,
                                platform::Env& env = platform::Env::system());

}  // namespace zelvane::daemon
