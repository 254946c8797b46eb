// One tool call through the daemon for `zelvane call`: a session opened, the
// write step of client/write_step.h around it (source hashes and the
// acceptance of a task's done run here first), one `tools/call`, the facts of
// the result checked against the project's files and reported, the session
// closed exactly once on every way out. Never starts, restarts or retries
// the daemon. One task on the command's single-threaded runtime; the
// acceptance command runs on that thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <filesystem>
#include <string>

#include "client/daemon_session.h"
#include "json/value.h"
#include "platform/env.h"
#include "records/endpoint.h"
#include "upkeep/facts.h"

namespace zelvane::client {

inline constexpr std::string_view kCliClientName = "zelvane-cli";
inline constexpr std::string_view kCliSessionId = "cli";

struct OneShotCall {
  std::string tool;
  ordered_json arguments;  // an object; "acceptance" may be appended
  Endpoint endpoint;
  std::string ns;
  std::filesystem::path project_root;
  upkeep::SourceHashCache* hash_cache = nullptr;  // the caller's; outlives the call
  platform::Env* env = &platform::Env::system();  // the caller's; outlives the call
  TransportFactory transport = http_transport;
};

// The structured content of the tool's result (null when it has none), its
// facts marked; or the error text: the DaemonError's display, a refused
// acceptance's text, or for a result flagged as an error its "error" text
// ("the tool reported an error" when it has none).
Task<Result<ordered_json, std::string>> call_via_daemon(OneShotCall call);

}  // namespace zelvane::client
