// The daemon's two housekeeping tasks: the sidecar saver (a save every 5
// seconds when the state changed) and the idle watchdog (fires the shutdown
// signal once nothing has counted as activity for the idle timeout).
// Coroutines of the daemon's io_context, each on its own strand.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/shared.h"
#include "daemon/sidecar_file.h"

namespace zelvane::daemon {

inline constexpr auto kSavePeriod = std::chrono::seconds(5);
inline constexpr auto kIdleCheckPeriod = std::chrono::milliseconds(250);

// Saves every 5 seconds until the signal fires; a failed save is one
// "zelvane: ..." line on standard error and the task goes on.
boost::asio::awaitable<void> save_sidecar_periodically(std::shared_ptr<SidecarState> state,
                                                       std::shared_ptr<SidecarFile> file,
                                                       std::shared_ptr<platform::ShutdownSignal> shutdown);

// True when the watchdog found the daemon idle and fired the signal itself.
boost::asio::awaitable<bool> watch_idle(uint64_t idle_timeout_seconds, std::shared_ptr<ActivityClock> clock,
                                        std::shared_ptr<platform::ShutdownSignal> shutdown);

// One "zelvane: {}" line on standard error, written whole.
void print_notice(const std::string& text);

}  // namespace zelvane::daemon
