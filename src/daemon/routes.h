// The daemon's own routes behind the router: the store operations, the fact
// reports, the autopilot and the Brain's paths. Each takes the request's whole body (read by the
// connection under the route's cap) and yields one response; store work runs
// as one job on the blocking pool, except a brief /cli operation, which runs
// on the connection's own thread when that is a connection thread
// (Runtime::run_brief). Coroutines of a connection's strand.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include "daemon/responses.h"
#include "daemon/router.h"
#include "daemon/shared.h"
#include "records/daemon_protocol.h"

namespace zelvane::daemon {

namespace asio = boost::asio;

// Body caps, from the route table of records/daemon_protocol.h.
inline constexpr size_t kRouteBodyLimit = protocol::kJsonRouteBodyLimit;
inline constexpr size_t kMcpBodyLimit = protocol::kMcpBodyLimit;

// The cap of a route's body; 0 for the routes that never read one.
size_t body_limit(RouteKind kind);
// The 413 answer of a route whose body is over its cap.
Response body_too_large(RouteKind kind);
// The answer of a route whose body could not be read (`why`: the HTTP
// library's text).
Response body_unreadable(RouteKind kind, const std::string& why);

// The answers that come before any body is read: the refusals, the Brain's
// page files, the shutdown, the autopilot's method and policy checks. Nothing for
// the routes that go on to read their body.
std::optional<Response> answer_from_head(const RouteDecision& route, http::verb method, const DaemonShared& shared);

asio::awaitable<Response> handle_cli_route(std::string body, DaemonShared shared);
Response handle_report_route(const std::string& body, const DaemonShared& shared);
asio::awaitable<Response> handle_autopilot_route(std::string body, DaemonShared shared);
asio::awaitable<Response> handle_brain_api_route(RouteDecision route, http::verb method, DaemonShared shared);

}  // namespace zelvane::daemon
