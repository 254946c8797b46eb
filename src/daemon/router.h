// The daemon's request router: from the request line and headers alone,
// before any body is read, it checks the Host and the bearer token, stamps
// the activity clock for an authorised request, fires the shutdown signal for
// the shutdown route, and names the request's route or its refusal. Also the
// small text helpers of routing: the path of a target, the query map,
// percent-decoding. Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include "base/query_text.h"
#include "daemon/shared.h"
#include "records/daemon_protocol.h"

namespace zelvane::daemon {

namespace http = boost::beast::http;

// A request's fate at the router: a refusal, answered before any body is
// read, or a route of records/daemon_protocol.h.
enum class RouteKind {
  BadHost,        // 403
  MissingToken,   // 401
  ReadOnlyToken,  // 401
  NotFound,       // 404
  Routed,         // to `RouteDecision::route`
};

struct RouteDecision {
  RouteKind kind = RouteKind::BadHost;
  protocol::Route route = protocol::Route::kMcp;  // when `kind` is Routed
  std::string path;                               // the target's path, without the query
  std::optional<std::string> query;               // the text after the first "?"
};

inline constexpr std::string_view kBadHostText = "this Zelvane daemon answers only to 127.0.0.1\n";
inline constexpr std::string_view kMissingTokenText = "this Zelvane daemon needs the token from its endpoint file\n";
inline constexpr std::string_view kNotFoundText = "this Zelvane daemon has nothing at that path\n";
inline constexpr std::string_view kReadOnlyTokenText =
    "this token only reads; the daemon's own token is needed here\n";

// Routes one request. Effects: the activity stamp (every request that passed
// the token check, except the routes the read-only token may use) and, for
// the shutdown route, the shutdown signal. The routes are those of
// records/daemon_protocol.h; MCP is also served at "/" and a target without a
// path; any other path is NotFound. The Brain's page files need no token.
RouteDecision route_request(const DaemonShared& shared, const http::request_header<>& head);

// True when the Host value names this daemon: "127.0.0.1:<port>" or
// "localhost:<port>", ASCII case ignored, surrounding white space ignored.
bool host_allowed(std::optional<std::string_view> host, uint16_t port);
// The token of a bearer Authorization value, or the empty text for anything
// malformed.
std::string presented_token(std::optional<std::string_view> authorization);
// Equal length and equal bytes, every byte examined.
bool constant_time_equal(std::string_view a, std::string_view b);
// The routes the read-only token may use: the event stream and the Brain's.
bool is_read_route(std::string_view path);

// The path of a request target: "/" for an absolute target without a path,
// the empty text for an authority-form target.
std::string target_path(std::string_view target);
std::optional<std::string> target_query(std::string_view target);

// The query's decoding (base/query_text.h).
using ::zelvane::parse_query;
using ::zelvane::percent_decode;

}  // namespace zelvane::daemon
