// One follow of the daemon's event stream for `zelvane watch`:
// the greeting shown as a status block, every event as one line (with
// `--json`, every line as it came), counted against an optional limit. The
// waiting and reconnecting around it are the caller's. Runs as one task on
// the caller's runtime; the references it takes must outlive it.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/daemon_client.h"
#include "platform/env.h"
#include "render/style.h"

namespace zelvane::client {

// Writes one piece of output whole (and flushed), or the system's error.
using WriteOutput = std::function<platform::OsStatus(std::string_view)>;

struct FollowState {
  uint64_t seen = 0;                          // lines read as JSON, the greeting not counted; kept across follows
  std::optional<uint64_t> limit;              // --count
  std::optional<platform::OsError> write_error;  // set when writing failed; the follow then ended
};

// Ends when the stream closes, the limit is reached or writing fails; else
// the error: "cannot reach the daemon on port {}: {}", "the daemon answered
// HTTP {}", "the stream broke: {}".
boost::asio::awaitable<Status<std::string>> watch_events_body(DaemonClient& client, const WriteOutput& write,
                                                              bool json, std::filesystem::path data_dir,
                                                              render::TermStyle style, FollowState& state);

// The two lines of the greeting: "● daemon connected 127.0.0.1:{}, version {},
// store {}" and the connected clients.
std::string daemon_status_text(const ordered_json& greeting, const std::filesystem::path& data_dir,
                               const render::TermStyle& style);

}  // namespace zelvane::client
