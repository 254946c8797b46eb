/*
 * Answers the daemon's routes once the router has decided. `answer_from_head` settles what needs
 * no body, `body_limit` gives the size allowed for one, and the table row from `route_handler`
 * names the function that answers or says that the route streams. The handlers parse the body,
 * hand slow work to the runtime as a job, and turn failures, thrown ones included, into HTTP
 * answers. They share the daemon's parts through `DaemonShared`, in which some parts, such as the
 * autopilot and the Brain, may be absent.
 */
#include "daemon/routes.h"

#include <cctype>
#include <exception>
#include <iterator>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/command_json.h"
#include "daemon/autopilot_port.h"
#include "daemon/brain_port.h"
#include "daemon/events.h"
#include "daemon/mcp_http.h"
#include "cli/call.h"
#include "exec/execute.h"
#include "json/text.h"
#include "persist/namespace.h"
#include "persist/policy.h"
#include "tools/events.h"
#include "tools/fact_report.h"

namespace zelvane::daemon {

namespace asio = boost::asio;
namespace {

// What a route that threw says about it.
std::string exception_text(const std::exception_ptr& error) {
  return platform::exception_text(error, "an unknown failure");
}

// One whole JSON value, or nothing when the text is not JSON.
std::optional<ordered_json> parse_json_value(const std::string& text, std::string* why) {
  // Depth is measured before the parser runs, so too deep a text never reaches it. `why` may be
  // null for a caller that has no use for the reason.
  if (json_nests_too_deep(text)) {
    if (why) *why = std::string(json_text::kRecursionLimit);
    return std::nullopt;
  }
  try {
    return ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    if (why) *why = e.what();
    return std::nullopt;
  }
}

// One store operation of the command line on the daemon's store, as the client
// "zelvane-cli" in `ns`.
Result<exec::Output, std::string> run_store_operation(const std::shared_ptr<BranchStore>& store,
                                                      const std::shared_ptr<tools::SharedToolState>& tool_state,
                                                      const Call& call, const std::string& ns) {
  exec::ExecContext context;
  context.ns = ns;
  context.client_name = "zelvane-cli";
  context.shared = tool_state;
  auto done = exec::execute_operation(store, call.branch, call.command, context);
  // The store's error is flattened to its text here, so callers have only a message and no error
  // kind to branch on.
  if (!done) return Err(done.error().text());
  return std::move(done).value();
}

// The machine policy's word on the autopilot: nothing when it is allowed,
// else the refusal text.
std::optional<std::string> autopilot_policy_refusal() {
  const PolicyOutcome policy = machine_policy();
  if (policy_allows(policy, PolicyFeature::Autopilot)) return std::nullopt;
  return policy_refusal_text(policy, PolicyFeature::Autopilot);
}

// The autopilot engine's answer to one request.
Result<ordered_json, AutopilotRefusal> autopilot_handle(const DaemonShared& shared, const ordered_json& request) {
  // A daemon without the engine is a refusal with its own status, so it takes the same path out as
  // the engine's own refusals.
  if (!shared.autopilot) return Err(AutopilotRefusal{501, "this daemon was started without the autopilot"});
  return shared.autopilot->handle(shared, request);
}

// The names that may follow the Brain API's prefix. A new one must be added here, or
// `handle_brain_api_route` answers 404 before the Brain is asked.
constexpr const char* kBrainRoutes[] = {"summary", "search", "diff", "graph", "entry", "export", "attention"};

constexpr std::string_view kBrainMissingText = "this daemon was started without the Brain";

// The answers to a body over its cap or unreadable: JSON errors, or for
// the fact reports plain text.
Response json_body_refused(size_t cap, const std::optional<std::string>& why) {
  // `why` is set when reading failed and empty when the body was over its cap. The shift turns
  // bytes into whole MiB, rounding down: 8388608 >> 20 is 8.
  if (why) return json_error_response("the request could not be read: " + *why);
  return json_status_error(http::status::payload_too_large,
                           "the request could not be read: its body is larger than " + std::to_string(cap >> 20) +
                               " MiB");
}

Response report_body_refused(size_t cap, const std::optional<std::string>& why) {
  if (why) return text_response(http::status::bad_request, "the report could not be read\n");
  return text_response(http::status::payload_too_large,
                       "the report is larger than " + std::to_string(cap >> 20) + " MiB\n");
}

// Runs from `answer_from_head`, so a machine policy that forbids the autopilot is reported without
// parsing a body.
std::optional<Response> autopilot_check(http::verb, const DaemonShared&) {
  if (auto refusal = autopilot_policy_refusal()) return json_status_error(http::status::forbidden, *refusal);
  return std::nullopt;
}

// The parameters of these coroutines are taken by value, so they live in the coroutine's frame and
// stay valid across each suspension.
asio::awaitable<Response> mcp_answer(RouteDecision, RouteRequest request, DaemonShared shared) {
  if (!shared.mcp_service)
    co_return json_status_error(http::status::not_implemented, "this daemon was started without the MCP endpoint");
  co_return co_await shared.mcp_service->handle(std::move(request));
}

asio::awaitable<Response> cli_answer(RouteDecision, RouteRequest request, DaemonShared shared) {
  co_return co_await handle_cli_route(std::move(request.body()), std::move(shared));
}

asio::awaitable<Response> report_answer(RouteDecision, RouteRequest request, DaemonShared shared) {
  // There is no `co_await` here: the report is recorded on the thread that runs this coroutine.
  co_return handle_report_route(request.body(), shared);
}

asio::awaitable<Response> autopilot_answer(RouteDecision, RouteRequest request, DaemonShared shared) {
  co_return co_await handle_autopilot_route(std::move(request.body()), std::move(shared));
}

// Only composes the text; the shutdown signal was already fired by `route_request`.
asio::awaitable<Response> shutdown_answer(RouteDecision, RouteRequest, DaemonShared) {
  co_return text_response(http::status::ok, "stopping\n");
}

asio::awaitable<Response> brain_api_answer(RouteDecision route, RouteRequest request, DaemonShared shared) {
  co_return co_await handle_brain_api_route(std::move(route), request.method(), std::move(shared));
}

asio::awaitable<Response> brain_page_answer(RouteDecision route, RouteRequest request, DaemonShared shared) {
  const http::verb method = request.method();
  if (shared.brain) {
    // The Brain is asked first, whatever the method; the fallbacks below apply when there is no
    // Brain or it returns no page.
    if (auto page = shared.brain->serve_static(route.path, method)) co_return std::move(*page);
  }
  if (method != http::verb::get) co_return text_response(http::status::method_not_allowed, "the Brain only answers GET\n");
  co_return text_response(http::status::not_implemented, std::string(kBrainMissingText) + "\n");
}

using protocol::Route;

// One row per route of protocol::kRoutes, in its order.
constexpr RouteHandler kHandlers[] = {
    {.route = Route::kMcp, .answer = &mcp_answer, .body_refused = &json_body_refused},
    {.route = Route::kCli, .answer = &cli_answer, .body_refused = &json_body_refused},
    {.route = Route::kReport, .answer = &report_answer, .body_refused = &report_body_refused},
    {.route = Route::kAutopilot, .check = &autopilot_check, .answer = &autopilot_answer, .body_refused = &json_body_refused},
    {.route = Route::kEvents, .streams = true},
    {.route = Route::kShutdown, .answer = &shutdown_answer},
    {.route = Route::kBrainApi, .answer = &brain_api_answer},
    {.route = Route::kBrainPage, .answer = &brain_page_answer},
};

// Runs at compile time and compares the two tables row by row, so a route added to one but not to
// the other, or put in another order, stops the build.
constexpr bool handlers_follow_the_route_table() {
  if (std::size(kHandlers) != protocol::kRoutes.size()) return false;
  for (size_t i = 0; i < std::size(kHandlers); ++i) {
    const RouteHandler& handler = kHandlers[i];
    const protocol::RouteRow& row = protocol::kRoutes[i];
    if (handler.route != row.route) return false;
    // A route that reads a body says how it refuses one; one that streams reads none.
    if ((row.body_cap > 0) != (handler.body_refused != nullptr)) return false;
    // A streaming route must have neither a body nor an `answer`; every other route must have an
    // `answer`, so callers may call it once `streams` is ruled out.
    if (handler.streams ? row.body_cap > 0 || handler.answer : !handler.answer) return false;
  }
  return true;
}
static_assert(handlers_follow_the_route_table());

}  // namespace

const RouteHandler* route_handler(const RouteDecision& route) {
  if (route.kind != RouteKind::Routed) return nullptr;
  // The enumerator's value is the index, so the enumerators must be numbered from zero in the
  // order of the table.
  return &kHandlers[static_cast<size_t>(route.route)];
}

// Zero for a refused request, and for a route whose row allows no body.
size_t body_limit(const RouteDecision& route) {
  return route.kind == RouteKind::Routed ? protocol::route_row(route.route).body_cap : 0;
}

// Nothing returned means that the request goes on to its handler. Refusals come first, then the
// method, then the route's own check, so a GET on the autopilot route gets the method's answer
// before the policy is consulted if its row demands POST.
std::optional<Response> answer_from_head(const RouteDecision& route, http::verb method, const DaemonShared& shared) {
  switch (route.kind) {
    case RouteKind::BadHost:
      return text_response(http::status::forbidden, kBadHostText);
    case RouteKind::MissingToken:
      return text_response(http::status::unauthorized, kMissingTokenText);
    case RouteKind::ReadOnlyToken:
      return text_response(http::status::unauthorized, kReadOnlyTokenText);
    case RouteKind::NotFound:
      return text_response(http::status::not_found, kNotFoundText);
    case RouteKind::Routed:
      break;
  }
  // Only rows that demand POST are enforced here; the Brain's handlers test the method themselves.
  // `substr(1)` drops the leading slash from the name shown.
  const protocol::RouteRow& row = protocol::route_row(route.route);
  if (row.method == protocol::RouteMethod::kPost && method != http::verb::post)
    return text_response(http::status::method_not_allowed, std::string(row.path.substr(1)) + " takes POST\n");
  const RouteHandler& handler = kHandlers[static_cast<size_t>(route.route)];
  if (handler.check) return handler.check(method, shared);
  return std::nullopt;
}

asio::awaitable<Response> handle_cli_route(std::string body, DaemonShared shared) {
  // Nesting past the reader's limit is refused wherever it is, even in a
  // member the reader would skip.
  if (json_nests_too_deep(body))
    co_return json_error_response("the request did not parse: " + std::string(json_text::kRecursionLimit));
  auto call = read_call(body, &command_deserialize);
  body.clear();
  if (!call) co_return json_error_response("the request did not parse: " + call.error().display());
  if (!exec::is_store_operation(call->command))
    co_return json_error_response("`zelvane " + exec::command_word(call->command) + "` is not an operation on the store");
  // The word, key, branch, namespace and briefness are all read before `*call` is moved into the
  // job; after that the call must not be used.
  std::string operation = exec::command_word(call->command);
  EventKeyAndBranch key_and_branch = event_key_and_branch(call->command, call->branch);
  // `check_namespace` returns something when the name is bad, so an absent or rejected namespace
  // runs in `default`. The event below is given the namespace as the client sent it.
  std::string ns = call->namespace_ && !persist::check_namespace(*call->namespace_) ? *call->namespace_ : "default";
  const bool brief = exec::is_brief_operation(call->command, shared.writes_wait_for_flush);
  std::optional<std::string> event_namespace = call->namespace_;

  // Jobs are named, never built inside a co_await: g++ 12 may destroy such a
  // temporary twice.
  auto job = [store = shared.store, tool_state = shared.tool_state, c = std::move(*call), ns] {
    return run_store_operation(store, tool_state, c, ns);
  };
  // A placeholder that both the `try` and the `catch` replace; it must be declared outside them to
  // be used afterwards.
  Result<exec::Output, std::string> outcome = Err(std::string());
  // A brief operation runs on this connection's own thread, so that it costs
  // no hand-off to the pool and back.
  try {
    if (brief) outcome = co_await shared.runtime->run_brief(std::move(job));
    else outcome = co_await shared.runtime->run_blocking(std::move(job));
  } catch (...) {
    // A throw becomes an ordinary failed outcome, so it is still published as an event and
    // answered with 422 like an error from the store.
    outcome = Err("the operation did not finish: " + exception_text(std::current_exception()));
  }

  // With no reader connected the event is not even built. It is sent before the answer is
  // returned, for failures as well as successes.
  if (shared.events->has_readers()) {
    Event event = tools::operation_event("zelvane-cli", event_namespace);
    event.operation = operation;
    event.key = key_and_branch.key;
    event.branch = key_and_branch.branch;
    event.ok = outcome.ok();
    if (!outcome) event.error = outcome.error();
    (void)shared.events->send(event);
  }

  if (!outcome) co_return json_status_error(http::status::unprocessable_entity, outcome.error());
  // The output is moved out only now, after the event has taken what it needs from the outcome.
  protocol::CliAnswer answer{std::move(outcome->lines), std::move(outcome->json)};
  co_return json_response(http::status::ok, protocol::cli_answer_to_json(std::move(answer)));
}

Response handle_report_route(const std::string& body, const DaemonShared& shared) {
  std::optional<ordered_json> value = parse_json_value(body, nullptr);
  if (!value) return text_response(http::status::bad_request, "the report did not parse\n");
  protocol::FactReport read = protocol::fact_report_from_json(*value);
  // The same fallback as for the command line: a missing or invalid namespace is recorded under
  // `default`.
  const std::string ns = read.ns && !persist::check_namespace(*read.ns) ? *read.ns : "default";
  upkeep::FactTally report;
  for (auto& [key, state] : read.facts) {
    // A state other than `fresh` or `stale` counts as unverified, but its text is kept as sent.
    // The states `fresh`, `stale` and `odd` give counts of 1, 1 and 1, and `recorded` is 3.
    if (state == "fresh") ++report.fresh;
    else if (state == "stale") ++report.stale;
    else ++report.unverified;
    report.facts.emplace_back(std::move(key), std::move(state));
  }
  // `sidecar` is dereferenced, so it must be set before this route is served; the events go in as
  // a plain pointer.
  tools::record_fact_report(*shared.sidecar, shared.events.get(), read.client, ns, report);
  ordered_json answer = ordered_json::object();
  append_member(answer, "recorded", report.facts.size());
  return json_response(http::status::ok, answer);
}

asio::awaitable<Response> handle_autopilot_route(std::string body, DaemonShared shared) {
  std::string why;
  std::optional<ordered_json> request = parse_json_value(body, &why);
  body.clear();
  if (!request) co_return json_error_response("the request did not parse: " + why);
  // The job holds its own copy of `shared`, which keeps the engine alive while the job runs on the
  // pool.
  auto job = [shared, r = std::move(*request)] { return autopilot_handle(shared, r); };
  Result<ordered_json, AutopilotRefusal> answer = Err(AutopilotRefusal{});
  try {
    answer = co_await shared.runtime->run_blocking(std::move(job));
  } catch (...) {
    // A throw is answered with 500 at once, apart from a refusal, which brings its own status.
    co_return json_status_error(http::status::internal_server_error,
                                "the request did not finish: " + exception_text(std::current_exception()));
  }
  if (!answer) {
    // Only three-digit numbers are used as a status: 501 passes, while 0 or 1000 becomes 400.
    unsigned status = answer.error().status >= 100 && answer.error().status <= 999 ? answer.error().status : 400;
    co_return json_status_error(static_cast<http::status>(status), answer.error().message);
  }
  co_return json_response(http::status::ok, *answer);
}

asio::awaitable<Response> handle_brain_api_route(RouteDecision route, http::verb method, DaemonShared shared) {
  Response res;
  constexpr std::string_view kPrefix = protocol::route_path(protocol::Route::kBrainApi);
  // The name is whatever follows the prefix, compared whole, so `graph/x` is not `graph`. A path
  // without the prefix leaves it empty.
  std::string name = route.path.starts_with(kPrefix) ? route.path.substr(kPrefix.size()) : std::string();
  bool known = false;
  for (const char* r : kBrainRoutes) known = known || name == r;
  if (!route.path.starts_with(kPrefix)) {
    res = text_response(http::status::not_found, "no such page\n");
  } else if (!known) {
    // The name is tested before the method, so a POST to an unknown name gets 404 and not 405.
    res = text_response(http::status::not_found, "no such route\n");
  } else if (method != http::verb::get) {
    res = text_response(http::status::method_not_allowed, "the Brain only answers GET: nothing here changes memory\n");
  } else {
    std::map<std::string, std::string> params = parse_query(route.query);
    std::exception_ptr failure;
    auto job = [shared, name, p = std::move(params)] {
      // Tested inside the job, so a missing Brain gives a normal response that takes the same way
      // out as the others.
      if (!shared.brain) return json_status_error(http::status::not_implemented, kBrainMissingText);
      return shared.brain->dispatch(shared, name, p);
    };
    try {
      res = co_await shared.runtime->run_blocking(std::move(job));
    } catch (...) {
      // The exception is kept and turned into a response after the `try`, so that this case also
      // reaches the headers below.
      failure = std::current_exception();
    }
    if (failure)
      res = json_status_error(http::status::internal_server_error, "the route did not finish: " + exception_text(failure));
  }
  // The single exit for all branches: refusals and failures carry the security headers too. It
  // must follow the last assignment to `res`, which would replace them.
  add_security_headers(res);
  co_return res;
}

}  // namespace zelvane::daemon
