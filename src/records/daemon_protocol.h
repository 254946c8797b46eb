// The protocol between the daemon and its clients, declared once: the route
// table (path, method, body cap, which token it takes), the header names and
// their values, and the bodies of /cli's answer, of /report and of the
// autopilot's requests and replies with their JSON forms (one writer, one
// reader each). The daemon's router and every
// client name routes and headers only through this file. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.h"
#include "zelvane/result.h"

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

inline constexpr auto kRoutes = std::to_array<RouteRow>({
    {Route::kMcp, "/mcp", RouteMethod::kAny, kMcpBodyLimit, TokenClass::kFull},
    {Route::kCli, "/cli", RouteMethod::kPost, kJsonRouteBodyLimit, TokenClass::kFull},
    {Route::kReport, "/report", RouteMethod::kAny, kJsonRouteBodyLimit, TokenClass::kFull},
    {Route::kAutopilot, "/autopilot", RouteMethod::kPost, kJsonRouteBodyLimit, TokenClass::kFull},
    {Route::kEvents, "/events", RouteMethod::kGet, 0, TokenClass::kRead},
    {Route::kShutdown, "/shutdown", RouteMethod::kAny, 0, TokenClass::kFull},
    {Route::kBrainApi, "/brain/", RouteMethod::kGet, 0, TokenClass::kRead},
    {Route::kBrainPage, kBrainPagePath, RouteMethod::kGet, 0, TokenClass::kNone},
});

// The row of `route` (each route has one row, in the order of the enum).
constexpr const RouteRow& route_row(Route route) { return kRoutes[static_cast<size_t>(route)]; }
constexpr bool routes_in_enum_order() {
  for (size_t i = 0; i < kRoutes.size(); ++i)
    if (kRoutes[i].route != static_cast<Route>(i)) return false;
  return true;
}
static_assert(routes_in_enum_order());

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

// ---- The autopilot's route ----------------------------------------------------
//
// A request names its action under "action"; the hook's actions (fork, edit,
// open, settle) say whose session they are about, the proxy's (follow,
// cursor) what git did, `zelvane autopilot status` which project it looks at.
// Each reader takes a member of the wrong kind as absent, and refuses a
// request that lacks a member its action needs, with the texts below.

// Whose sessions a hook's request is about: the client's id or name, the
// project's namespace and the tool call (none at a stop). JSON keys "client",
// "namespace", "tool_use_id" (null when none).
struct HookSubject {
  std::string client;
  std::string ns;
  std::optional<std::string> tool_use_id;
  bool operator==(const HookSubject&) const = default;
};

// Before a risky command: the rule it matched and the command.
struct ForkRequest {
  HookSubject subject;
  std::string rule;
  std::string command;
  bool operator==(const ForkRequest&) const = default;
};

// Before a file edit: the file (relative to the project's root) and the
// number of edited files past which the session forks.
inline constexpr uint64_t kDefaultEditLimit = 5;
struct EditRequest {
  HookSubject subject;
  std::string file;
  uint64_t max_files = kDefaultEditLimit;  // read: a whole number, 0 as 1, else 5
  bool operator==(const EditRequest&) const = default;
};

// Which forks are open for the tool call (every one at a stop).
struct OpenRequest {
  HookSubject subject;
  bool operator==(const OpenRequest&) const = default;
};

// How the check that judges a step ended: "passed", "failed" or "none", and
// what is known of the run (the project's check, or the agent's own command).
struct CheckOutcome {
  std::optional<int64_t> exit_code;
  std::optional<uint64_t> timeout_seconds;
  std::optional<std::string> check;
  std::optional<std::string> last_line;
  std::string outcome;
  bool timed_out = false;
  bool operator==(const CheckOutcome&) const = default;
};

// Settles the open forks by the check's outcome; `check_refused` says why a
// configured check did not run. JSON: the subject, then "outcome", "check",
// "exit_code", "timed_out", "timeout_seconds", "last_line" (null when none),
// then "check_refused" when set.
struct SettleRequest {
  HookSubject subject;
  CheckOutcome check;
  std::optional<std::string> check_refused;
  bool operator==(const SettleRequest&) const = default;
};

struct GitMerge {
  std::string source;
  std::string target;
  bool operator==(const GitMerge&) const = default;
};

// What git did in one worktree since the proxy last looked. JSON keys
// "session", "namespace", "repo", "worktree", "head", "branch", "from",
// "merges" ([{"source", "target"}]), "cursor", "git_branches"; "head",
// "branch", "from" and "cursor" null when none, "git_branches" left out.
struct FollowRequest {
  std::string session;
  std::string ns;
  std::string repo;      // the repository's common git folder
  std::string worktree;  // the worktree's git folder
  std::optional<std::string> head;    // "branch", "detached" or "unknown"
  std::optional<std::string> branch;  // read: a non-empty text, else none
  std::optional<std::string> from;    // the branch git switched from
  std::vector<GitMerge> merges;       // read: the elements with two texts
  std::optional<uint64_t> cursor;     // where the proxy read the reflog to
  std::optional<std::vector<std::string>> git_branches;  // read: the texts of an array
  bool operator==(const FollowRequest&) const = default;
};

// The reflog cursor the daemon keeps for a worktree's git folder.
struct CursorRequest {
  std::string worktree;
  bool operator==(const CursorRequest&) const = default;
};

// What `zelvane autopilot status` shows for a namespace; with the
// repository's git folder and its branches the orphans are brought up to
// date. "repo" and "git_branches" are left out when none. Never refused: a
// namespace that is not a text reads as "default".
struct StatusRequest {
  std::string ns = "default";
  std::optional<std::string> repo;
  std::optional<std::vector<std::string>> git_branches;
  bool operator==(const StatusRequest&) const = default;
};

using AutopilotRequest = std::variant<ForkRequest, EditRequest, OpenRequest, SettleRequest, FollowRequest,
                                      CursorRequest, StatusRequest>;

inline constexpr std::string_view kNoActionText = "the request names no action";

// "the request needs `{key}`": the refusal of a request without a member its
// action needs (a member that is not a non-empty text counts as missing).
std::string missing_member_text(std::string_view key);

// {"action", ...the action's members}.
ordered_json autopilot_request_to_json(const AutopilotRequest& request);
// The request of a body, or the refusal text: kNoActionText, "`{word}` is not
// an autopilot action", missing_member_text of the first needed member
// missing (in the order of the JSON form), "`outcome` must be passed, failed
// or none". A follow request's "branch" is needed only once the daemon finds
// its session, so it is not refused here.
Result<AutopilotRequest, std::string> autopilot_request_from_json(const ordered_json& body);

// The reply to fork and edit: how many sessions the request was about and the
// forks made for them. {"sessions", "forked"}.
inline constexpr std::string_view kForkedKey = "forked";
struct ForkedReply {
  size_t sessions = 0;
  std::vector<std::string> forked;
  bool operator==(const ForkedReply&) const = default;
};
ordered_json forked_reply_to_json(const ForkedReply& reply);

// The reply to cursor: {"cursor": n or null}.
ordered_json cursor_reply_to_json(std::optional<uint64_t> cursor);
// A reply's cursor when it is a whole number from 0 to 2^64-1.
std::optional<uint64_t> cursor_reply_from_json(const ordered_json& reply);

// The replies to open, settle and follow: one list of objects under "open",
// "settled" or "notes" (the sessions' open forks, what settling did, the
// notices of following git).
inline constexpr std::string_view kOpenKey = "open";
inline constexpr std::string_view kSettledKey = "settled";
inline constexpr std::string_view kNotesKey = "notes";
ordered_json list_reply_to_json(std::string_view key, std::vector<ordered_json> items);
// The objects of a reply's list under `key`; none when the reply has no such
// array.
std::vector<ordered_json> list_reply_from_json(const ordered_json& reply, std::string_view key);

// The compact JSON text of a reply's member `key` ("forked", "settled", ...),
// for a line of the hook's log; "null" when the reply has none.
std::string reply_member_text(const std::optional<ordered_json>& reply, std::string_view key);

}  // namespace zelvane::protocol
