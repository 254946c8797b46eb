// The client side of one MCP session with the daemon over streamable HTTP:
// `initialize` and `notifications/initialized`, JSON-RPC requests POSTed to
// the MCP route with the daemon token and the session id the daemon
// assigned, answers read as plain JSON or as an event stream, and the closing
// DELETE, all through one DaemonTransport. Every failure is one DaemonError
// with fixed texts. The stdio proxy, `zelvane call` and the scripted agents
// use it.
//
// A DaemonSession is shared (by shared_ptr) between any number of tasks on
// any runtime thread; its requests run side by side over the transport's
// pooled connections. The session id sits behind a mutex held only to copy or
// replace it, never across a wait. Nothing here retries or reconnects: the
// caller decides what a failure means (client/proxy_state.h).
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/daemon_transport.h"
#include "client/http_client.h"
#include "json/value.h"
#include "platform/runtime.h"
#include "records/endpoint.h"
#include "zelvane/result.h"

namespace zelvane::client {

using platform::Task;

inline constexpr std::string_view kSessionProtocolVersion = "2025-06-18";
inline constexpr std::string_view kSessionClientName = "zelvane-proxy";
inline constexpr auto kPostHeadLimit = std::chrono::seconds(30);
inline constexpr auto kCloseLimit = std::chrono::seconds(2);

// Who opens a session; carried to the daemon in the `zelvane/session` capability.
struct ConnectRequest {
  std::string ns;
  std::optional<std::string> client;
  std::optional<std::string> session;
};

// The one error of an exchange with the daemon's MCP route.
struct DaemonError {
  enum class Kind { Unreachable, Unexpected, SessionGone, Reported };
  Kind kind = Kind::Unexpected;
  std::string address;  // Unreachable: the session address
  std::string text;     // Unreachable: the cause; Unexpected: the text; Reported: the daemon's message
  int64_t code = 0;     // Reported: the daemon's JSON-RPC code
  // Unreachable: the request certainly never reached the daemon (it could not
  // be built, the connection could not be made, or it was not written whole),
  // so sending it again cannot run it twice.
  bool not_sent = false;
  // Unexpected: the daemon answered 401 to the session's token.
  bool token_rejected = false;

  static DaemonError unreachable(std::string address, std::string cause, bool not_sent);
  static DaemonError unexpected(std::string text);
};

// "cannot reach the Zelvane daemon at {}: {}" for a request that never left,
// "the Zelvane daemon at {} was sent the call but gave no answer ({}); it may
// have carried the call out, ..." for one that did, "the Zelvane daemon
// answered unexpectedly: {}", "the Zelvane daemon has forgotten this
// session", or the daemon's own message.
std::string fmt_daemon_error(const DaemonError& error);

// How a session's requests reach the daemon (client/daemon_transport.h).
using SessionTransport = DaemonTransport;

class DaemonSession {
 public:
  // `transport` is shared with nothing else that outlives the session.
  DaemonSession(uint16_t port, std::string token, std::shared_ptr<SessionTransport> transport);
  DaemonSession(const DaemonSession&) = delete;
  DaemonSession& operator=(const DaemonSession&) = delete;

  // "http://127.0.0.1:<port>" and the MCP route's path.
  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  SessionTransport& transport() { return *transport_; }

  std::optional<std::string> session_id() const;
  void set_session_id(std::string id);
  // The next JSON-RPC request id: 1, 2, ...
  uint64_t take_request_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  // The wait for an answer's head (30 seconds; tests shorten it).
  std::chrono::milliseconds head_limit = kPostHeadLimit;

 private:
  const uint16_t port_;
  const std::string token_;
  const std::string address_;
  const std::shared_ptr<SessionTransport> transport_;
  mutable std::mutex id_mu_;
  std::optional<std::string> session_id_;  // guarded by id_mu_
  std::atomic<uint64_t> next_id_{1};
};

// The capabilities object: {"experimental": {"zelvane/session": {namespace,
// client?, session?}}}.
ordered_json session_capabilities(const ConnectRequest& request);

// "200 OK": a status code with its reason phrase ("<unknown status code>"
// for a code HTTP does not name).
std::string http_status_text(unsigned status);

// One JSON-RPC message POSTed to the MCP route: the answer's body (decoded
// lossily as UTF-8) when the status is 2xx. 404 while an id is held is SessionGone; 401
// is Unexpected with the token text; any other status "HTTP {}: {}".
Task<Result<std::string, DaemonError>> proxy_post(DaemonSession& session, ordered_json message);

// The body of an answer as one JSON-RPC message: plain JSON when it begins
// with "{", else an event stream, of which the message that answers
// `request_id` counts (every message, when no id is given: the first).
Result<ordered_json, DaemonError> parse_daemon_answer(std::string_view body,
                                                      std::optional<uint64_t> request_id = std::nullopt);

// A request: its "result" (any JSON value), the daemon's reported error, or
// "no result in {}".
Task<Result<ordered_json, DaemonError>> session_request(DaemonSession& session, std::string method,
                                                        ordered_json params);

// `tools/call` with the tool-call record ("_meta", "name", "arguments",
// "inputResponses", "requestState", each only when present, in that order).
Task<Result<ordered_json, DaemonError>> call_daemon_tool(DaemonSession& session, const ordered_json& call);

// The tool-call record of a call's parameters: the members above, in order.
ordered_json tool_call_record(const ordered_json& params);

// Asks the daemon to drop the session: one DELETE with the session id,
// waiting at most 2 seconds. Sends nothing without an id; never fails.
Task<void> close_daemon_session(DaemonSession& session);

// Opens a session with the daemon of `endpoint`: `initialize` (id 1), then
// `notifications/initialized`.
Task<Result<std::shared_ptr<DaemonSession>, DaemonError>> connect_daemon_session(
    const Endpoint& endpoint, ConnectRequest request, TransportFactory transport = http_transport);

}  // namespace zelvane::client
