// The daemon's own routes behind the router, one row each: the store
// operations, the fact reports, the autopilot, MCP, the shutdown and the
// Brain's paths. Each takes the request's whole body (read by the connection
// under the route's cap) and yields one response; store work runs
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

// The request a route's answer is given: its head, and its body when the
// route's row has a body cap (read whole under that cap).
using RouteRequest = http::request<http::string_body>;

// How the daemon answers one route of records/daemon_protocol.h's table; one
// row per route, in the table's order (route_handler() finds a route's row).
// A route of RouteMethod::kPost answers any other method 405 "<name> takes
// POST" before its `check`; the other methods are the handler's own to refuse.
struct RouteHandler {
  protocol::Route route;
  // The connection becomes the event stream; `answer` is unused.
  bool streams = false;
  // A refusal from the head alone, before any body is read; nothing lets the
  // request go on. May be null.
  std::optional<Response> (*check)(http::verb method, const DaemonShared& shared) = nullptr;
  // The answer: once the body is read, or at once for a route that reads none.
  asio::awaitable<Response> (*answer)(RouteDecision route, RouteRequest request, DaemonShared shared) = nullptr;
  // The answer to a body over the route's cap (`why` empty) or one that could
  // not be read (`why`: the HTTP library's text). Null for a route that
  // reads no body.
  Response (*body_refused)(size_t cap, const std::optional<std::string>& why) = nullptr;
};

// The row of a routed request's route; none for a refusal.
const RouteHandler* route_handler(const RouteDecision& route);
// The cap of a request's body; 0 for a refusal and the routes that never
// read one.
size_t body_limit(const RouteDecision& route);

// The answers that come before any body is read: the router's refusals, the
// route's method and its check. Nothing for a request that goes on to its
// route's answer.
std::optional<Response> answer_from_head(const RouteDecision& route, http::verb method, const DaemonShared& shared);

asio::awaitable<Response> handle_cli_route(std::string body, DaemonShared shared);
Response handle_report_route(const std::string& body, const DaemonShared& shared);
asio::awaitable<Response> handle_autopilot_route(std::string body, DaemonShared shared);
asio::awaitable<Response> handle_brain_api_route(RouteDecision route, http::verb method, DaemonShared shared);

}  // namespace zelvane::daemon
