// The protocol between the daemon and its clients, declared once: the route
// table (path, method, body cap, which token it takes), the header names and
// their values, and the bodies of /cli's answer and of /report with their
// JSON forms (one writer, one reader each). The daemon's router and every
// client name routes and headers only through this file. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace zelvane::protocol {

// ---- Routes -----------------------------------------------------------------

enum class Route { kMcp, kCli, kReport, kAutopilot, kEvents, kShutdown, kBrainApi, kBrainPage };

// The methods a route takes; a route of kAny leaves the choice to its handler.
enum class RouteMethod { kAny, kGet, kPost };

// The token a route needs: none (the Brain's page files), the read-only or
// the daemon's own token (the event stream, the Brain's JSON routes), or the
// daemon's own token.
enum class TokenClass { kNone, kRead, kFull };

// An MCP message: at most 4 MiB; /cli, /report and /autopilot: the log's
// frame limit.
inline constexpr size_t kMcpBodyLimit = size_t{4} << 20;
inline constexpr size_t kJsonRouteBodyLimit = size_t{16} << 20;

// The Brain's page files, served without a token: the page, its stylesheet
// and its script.
inline constexpr std::string_view kBrainPagePath = "/brain";
inline constexpr std::string_view kBrainStylesheetPath = "/brain/app.css";
inline constexpr std::string_view kBrainScriptPath = "/brain/app.js";
inline constexpr std::array<std::string_view, 3> kBrainPageFiles{kBrainPagePath, kBrainStylesheetPath, kBrainScriptPath};

struct RouteRow {
  Route route;
  std::string_view path;  // the Brain's JSON routes: the prefix before the route's name
  RouteMethod method;
  size_t body_cap;  // 0: the body is never read
  TokenClass token;
};

inline constexpr std::array<RouteRow, 8> kRoutes{{
    {Route::kMcp, "/mcp", RouteMethod::kAny, kMcpBodyLimit, TokenClass::kFull},
    {Route::kCli, "/cli", RouteMethod::kPost, kJsonRouteBodyLimit, TokenClass::kFull},
    {Route::kReport, "/report", RouteMethod::kAny, kJsonRouteBodyLimit, TokenClass::kFull},
    {Route::kAutopilot, "/autopilot", RouteMethod::kPost, kJsonRouteBodyLimit, TokenClass::kFull},
    {Route::kEvents, "/events", RouteMethod::kGet, 0, TokenClass::kRead},
    {Route::kShutdown, "/shutdown", RouteMethod::kAny, 0, TokenClass::kFull},
    {Route::kBrainApi, "/brain/", RouteMethod::kGet, 0, TokenClass::kRead},
    {Route::kBrainPage, kBrainPagePath, RouteMethod::kGet, 0, TokenClass::kNone},
}};

// The row of `route` (each route has one row, in the order of the enum).
constexpr const RouteRow& route_row(Route route) { return kRoutes[static_cast<size_t>(route)]; }
static_assert(route_row(Route::kBrainPage).route == Route::kBrainPage);

// The path a client sends a request of `route` to.
constexpr std::string_view route_path(Route route) { return route_row(route).path; }

// The route a request's path names: the table's exact paths, the Brain's page
// files and "/brain/..." for its JSON routes, "/brain" alone for the page;
// "" and "/" serve MCP too. Nothing for any other path.
std::optional<Route> route_of_path(std::string_view path);

// True for a path under "/brain" (the page, its files and its JSON routes).
bool is_brain_path(std::string_view path);

// ---- Headers ----------------------------------------------------------------

inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kBearerPrefix = "Bearer ";
inline constexpr std::string_view kContentTypeHeader = "Content-Type";
inline constexpr std::string_view kAcceptHeader = "Accept";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
// What an MCP client accepts: one JSON answer or an event stream.
inline constexpr std::string_view kMcpAccept = "application/json, text/event-stream";
// The MCP session the daemon assigned, on every request after `initialize`.
inline constexpr std::string_view kSessionIdHeader = "Mcp-Session-Id";
// The MCP revision a client speaks, and the two headers that the
// handshake-free revision repeats from the body.
inline constexpr std::string_view kProtocolVersionHeader = "MCP-Protocol-Version";
inline constexpr std::string_view kMethodHeader = "Mcp-Method";
inline constexpr std::string_view kNameHeader = "Mcp-Name";

// The Authorization value that presents `token`: "Bearer <token>".
std::string bearer_value(std::string_view token);
// The token of an Authorization value that starts with "Bearer "; nothing
// for any other value.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// ---- Bodies -----------------------------------------------------------------

// The answer of /cli to an operation that ran: its text lines and its JSON.
struct CliAnswer {
  std::vector<std::string> text;
  ordered_json json = nullptr;
};

// {"text": [...], "json": ...}.
ordered_json cli_answer_to_json(CliAnswer answer);
// From an answer's body: the strings of "text" (anything else left out) and
// "json" (null when absent); an empty answer when the body is not an object.
CliAnswer cli_answer_from_json(const ordered_json& body);
// The "error" text of a refused request's body, when it has one.
std::optional<std::string> error_text_of(const ordered_json& body);

// A client's report of the facts it checked against the project's files.
struct FactReport {
  std::string client;
  std::optional<std::string> ns;  // JSON key "namespace"; null when unknown
  std::vector<std::pair<std::string, std::string>> facts;  // (key, "fresh" | "stale" | "unverified")
};

// {"client", "namespace", "facts": [[key, state], ...]}.
ordered_json fact_report_to_json(const FactReport& report);

// The most facts one report is looked through for.
inline constexpr size_t kReportFactsLooked = 1000;

// A /report body as the daemon reads it: "client" and "namespace" when they
// are strings (else "unknown client" and none), and of the first
// kReportFactsLooked members of "facts" each pair of strings whose state is
// one of the three; anything else is passed over. A body that is not an
// object reports nothing.
FactReport fact_report_from_json(const ordered_json& body);

}  // namespace zelvane::protocol
