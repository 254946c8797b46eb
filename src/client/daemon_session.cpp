// One MCP session with the daemon; see daemon_session.h.
#include "client/daemon_session.h"

#include <boost/beast/http/status.hpp>

#include "base/version.h"
#include "client/rpc_answer_body.h"
#include "json/text.h"
#include "platform/unicode.h"
#include "render/text.h"
#include "tools/write_gates.h"
#include "zelvane/utf8.h"

namespace zelvane::client {
namespace {

// A tool result carries a value twice: in its structured content, where
// JSON escapes a byte as at most six, and in the text item that holds that
// content as JSON once more (seven). With a megabyte for the rest, the
// largest value a write accepts can always be read back.
static_assert(kAnswerBodyLimit >= 13 * tools::kMaxValueBytes + (size_t{1} << 20));

// Requests, notifications and the closing DELETE all go to this one route, and the session's
// printable address ends with it.
constexpr std::string_view kMcpRoute = protocol::route_path(protocol::Route::kMcp);

// A header value may hold visible ASCII and tabs only.
bool header_safe(std::string_view value) {
  // The loop variable is unsigned so that bytes from 128 up compare as large numbers and fail the
  // upper bound, instead of turning negative where char is signed.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

}  // namespace

// Gives 503 as "503 Service Unavailable" and 599 as "599 <unknown status code>". judge puts this
// text in front of the body of a refused request.
std::string http_status_text(unsigned status) {
  const auto known = http::int_to_status(status);
  std::string reason = "<unknown status code>";
  if (known != http::status::unknown) {
    // The phrase is a view with a pointer and a length, not a terminated string, so both are
    // passed on to assign.
    const auto phrase = http::obsolete_reason(known);
    reason.assign(phrase.data(), phrase.size());
  }
  return std::to_string(status) + " " + reason;
}

namespace {

// A call that went out whole but got no usable answer: the daemon may have
// carried it out.
std::string unanswered_text(const std::string& address, const std::string& cause) {
  return "the Zelvane daemon at " + address + " was sent the call but gave no answer (" + cause +
         "); it may have carried the call out, so look (a `zelvane_get` of what it was to write, or the task list) "
         "before calling again";
}

std::string protocol_version() { return std::string(kSessionProtocolVersion); }

// What an answer's head and body mean, once its session id was taken.
Result<std::string, DaemonError> judge(unsigned status, std::string body, bool held_id) {
  if (status == 404 && held_id) return Err(DaemonError{DaemonError::Kind::SessionGone});
  if (status == 401) {
    DaemonError error = DaemonError::unexpected("the daemon rejected our token; it may have been restarted");
    // The flag lets a caller tell a rejected token from other unexpected answers without matching
    // on the text.
    error.token_rejected = true;
    return Err(std::move(error));
  }
  if (status >= 200 && status <= 299) return body;
  return Err(DaemonError::unexpected("HTTP " + http_status_text(status) + ": " + body));
}

// Decides whether repeating the request could run it twice. Connect and Send failures set not_sent
// to true; a timeout or a broken read sets it to false, since the daemon may already have acted on
// the request.
DaemonError transport_failure(const DaemonSession& session, const HttpError& error) {
  switch (error.kind) {
    case HttpError::Kind::Connect:
      return DaemonError::unreachable(session.address(), error.text, true);
    case HttpError::Kind::Send:
      // Not written whole: the daemon reads a whole body before it acts.
      return DaemonError::unreachable(session.address(), error.text, true);
    case HttpError::Kind::Timeout:
      return DaemonError::unreachable(session.address(), "it did not answer in time", false);
    case HttpError::Kind::TooLarge:
      // The daemon did answer, only more than the cap allows.
      return DaemonError::unexpected(error.text + "; ask for less at once (a smaller `limit`, a narrower `prefix`)");
    case HttpError::Kind::Read:
      break;
  }
  return DaemonError::unreachable(session.address(), "the answer could not be read: " + error.text, false);
}

// The id is what session_request later hands to parse_daemon_answer to pick the matching message
// out of an event stream. The members keep the order in which they are set here.
ordered_json request_message(uint64_t id, std::string method, ordered_json params) {
  ordered_json message = ordered_json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = std::move(method);
  message["params"] = std::move(params);
  return message;
}

// A JSON-RPC notification has no "id", which tells the receiver that no response message is
// expected.
ordered_json notification_message(std::string method) {
  ordered_json message = ordered_json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::move(method);
  message["params"] = ordered_json::object();
  return message;
}

}  // namespace

DaemonError DaemonError::unreachable(std::string address, std::string cause, bool not_sent) {
  DaemonError error;
  error.kind = Kind::Unreachable;
  error.address = std::move(address);
  error.text = std::move(cause);
  error.not_sent = not_sent;
  return error;
}

DaemonError DaemonError::unexpected(std::string text) {
  DaemonError error;
  error.kind = Kind::Unexpected;
  error.text = std::move(text);
  return error;
}

// An Unreachable error has two wordings, chosen by not_sent: "cannot reach" when nothing was
// delivered, and the longer warning when the call may have been carried out. A Reported error is
// passed on in the daemon's own words, without a prefix.
std::string fmt_daemon_error(const DaemonError& error) {
  switch (error.kind) {
    case DaemonError::Kind::Unreachable:
      if (!error.not_sent) return unanswered_text(error.address, error.text);
      return "cannot reach the Zelvane daemon at " + error.address + ": " + error.text;
    case DaemonError::Kind::Unexpected:
      return "the Zelvane daemon answered unexpectedly: " + error.text;
    case DaemonError::Kind::SessionGone:
      return "the Zelvane daemon has forgotten this session";
    case DaemonError::Kind::Reported:
      break;
  }
  return error.text;
}

// The address is put together once and never changes, so address() can hand out a reference
// without a lock. It serves for messages; the requests themselves name only the route's path.
DaemonSession::DaemonSession(uint16_t port, std::string token, std::shared_ptr<SessionTransport> transport)
    : port_(port),
      token_(std::move(token)),
      address_("http://127.0.0.1:" + std::to_string(port) + std::string(kMcpRoute)),
      transport_(std::move(transport)) {}

// Returns a copy made under the lock, so the caller's id stays valid while another task replaces
// the stored one.
std::optional<std::string> DaemonSession::session_id() const {
  std::lock_guard lock(id_mu_);
  return session_id_;
}

void DaemonSession::set_session_id(std::string id) {
  std::lock_guard lock(id_mu_);
  session_id_ = std::move(id);
}

ordered_json session_capabilities(const ConnectRequest& request) {
  ordered_json own = ordered_json::object();
  own["namespace"] = request.ns;
  // An absent client or session is left out of the object and not written as null.
  if (request.client) own["client"] = *request.client;
  if (request.session) own["session"] = *request.session;
  ordered_json experimental = ordered_json::object();
  experimental["zelvane/session"] = std::move(own);
  ordered_json capabilities = ordered_json::object();
  capabilities["experimental"] = std::move(experimental);
  return capabilities;
}

// Posts one message and returns the raw body of a 2xx answer; session_request does the parsing.
// The session is taken by reference, so it must outlive the returned task.
Task<Result<std::string, DaemonError>> proxy_post(DaemonSession& session, ordered_json message) {
  // One copy of the id serves the whole exchange. The header check, the header itself and the
  // reading of a 404 must agree on it, even if another request replaces the session's id in the
  // meantime.
  const std::optional<std::string> id = session.session_id();
  // Refused before anything is sent, which is why the error carries not_sent as true.
  if (!header_safe(session.token()) || (id && !header_safe(*id))) {
    co_return Err(DaemonError::unreachable(
        session.address(), "cannot build the request: a header value holds a character a header may not hold",
        true));
  }
  HttpRequest request = daemon_json_request(kMcpRoute, http::verb::post, session.token(), json_compact_text(message));
  // Puts the Accept header in second place. Inserting at begin() + 1 needs at least one header in
  // the list already, so daemon_json_request must have added one.
  request.headers.insert(request.headers.begin() + 1,
                         {std::string(protocol::kAcceptHeader), std::string(protocol::kMcpAccept)});
  request.headers.emplace_back(std::string(protocol::kProtocolVersionHeader), protocol_version());
  if (id) request.headers.emplace_back(std::string(protocol::kSessionIdHeader), *id);
  auto sent = co_await session.transport().send(std::move(request), session.head_limit);
  if (!sent) co_return Err(transport_failure(session, sent.error()));
  HttpAnswer& answer = sent.value();
  // The id is taken before the status is judged, so an answer with an error status can set it too.
  // During `initialize` this is how the session first gets its id, and the notification that
  // follows then carries it. An id that could not go back into a header is ignored.
  if (auto given = answer.header(protocol::kSessionIdHeader); given && header_safe(*given))
    session.set_session_id(*given);
  // Valid UTF-8 is moved out without a copy; only other bodies go through the lossy decoder.
  std::string body = is_valid_utf8(answer.body) ? std::move(answer.body) : platform::utf8_lossy(answer.body);
  // The copied id is asked here, not the session, because the session may have been given its
  // first id by this very answer. A 404 to a request sent without an id must not count as a lost
  // session.
  co_return judge(answer.status, std::move(body), id.has_value());
}

// read_answer_body does the reading; this function turns its error kinds into DaemonError texts. A
// body without the wanted answer is quoted whole, while one that is neither JSON nor an event
// stream is cut to 200 characters.
Result<ordered_json, DaemonError> parse_daemon_answer(std::string_view body, std::optional<uint64_t> request_id) {
  auto read = read_answer_body(body, request_id);
  if (read) return std::move(read).value();
  AnswerBodyError& error = read.error();
  switch (error.kind) {
    case AnswerBodyError::Kind::kJsonUnparsed:
      return Err(DaemonError::unexpected("the answer did not parse: " + error.detail));
    case AnswerBodyError::Kind::kPayloadUnparsed:
      return Err(DaemonError::unexpected("an event-stream payload did not parse: " + error.detail));
    case AnswerBodyError::Kind::kNoAnswer:
      return Err(DaemonError::unexpected("no result in " + std::string(body)));
    case AnswerBodyError::Kind::kNeither:
      break;
  }
  return Err(DaemonError::unexpected("the answer was neither JSON nor an event stream: " +
                                     std::string(render::take_chars(body, 200))));
}

// Takes a fresh id, posts the message, parses the body for that id and unwraps the result.
// Failures from each step are passed on unchanged, so a caller can still read not_sent or
// token_rejected.
Task<Result<ordered_json, DaemonError>> session_request(DaemonSession& session, std::string method,
                                                        ordered_json params) {
  const uint64_t id = session.take_request_id();
  // Arguments of a co_await are named: g++ 12 may destroy a temporary there twice.
  ordered_json request = request_message(id, std::move(method), std::move(params));
  auto body = co_await proxy_post(session, std::move(request));
  if (!body) co_return Err(std::move(body).error());
  auto answer = parse_daemon_answer(*body, id);
  if (!answer) co_return Err(std::move(answer).error());
  const ordered_json& message = *answer;
  if (message.is_object()) {
    // "error" is looked up before "result", so a message that holds both counts as a failure. The
    // mere presence of the member is enough: if it is not an object, the general text and code 0
    // remain.
    if (auto error = message.find("error"); error != message.end()) {
      DaemonError reported;
      reported.kind = DaemonError::Kind::Reported;
      reported.text = "the daemon reported an error";
      if (error->is_object()) {
        auto code = error->find("code");
        // is_number_integer is true for signed and unsigned values alike, and a large unsigned one
        // would not fit into int64_t. So -32601 is kept, while 9223372036854775808, one above the
        // maximum, leaves the code at 0.
        if (code != error->end() && code->is_number_integer() &&
            (code->is_number_unsigned() ? code->get<uint64_t>() <= uint64_t(INT64_MAX) : true))
          reported.code = code->get<int64_t>();
        auto text = error->find("message");
        if (text != error->end() && text->is_string()) reported.text = text->get<std::string>();
      }
      co_return Err(std::move(reported));
    }
    // Only the member's presence counts, so a result of null is a success and is returned as null.
    if (auto result = message.find("result"); result != message.end()) co_return *result;
  }
  co_return Err(DaemonError::unexpected("no result in " + *body));
}

// Copies only the listed members, in the order of the list and not of the input. For example {"x":
// 1, "arguments": {}, "name": "zelvane_get"} becomes {"name": "zelvane_get", "arguments": {}}.
// Parameters that are not an object give an empty record.
ordered_json tool_call_record(const ordered_json& params) {
  ordered_json record = ordered_json::object();
  if (!params.is_object()) return record;
  for (const char* key : {"_meta", "name", "arguments", "inputResponses", "requestState"}) {
    if (auto it = params.find(key); it != params.end()) record[key] = *it;
  }
  return record;
}

// The call is held by reference and copied into a record only once the task runs, so it must stay
// alive until then.
Task<Result<ordered_json, DaemonError>> call_daemon_tool(DaemonSession& session, const ordered_json& call) {
  std::string method = "tools/call";
  ordered_json record = tool_call_record(call);
  co_return co_await session_request(session, std::move(method), std::move(record));
}

Task<void> close_daemon_session(DaemonSession& session) {
  const std::optional<std::string> id = session.session_id();
  // With no id there is no session to drop, and an id or token that cannot stand in a header could
  // not be sent.
  if (!id || !header_safe(*id) || !header_safe(session.token())) co_return;
  HttpRequest request = daemon_request_to(kMcpRoute, http::verb::delete_, session.token());
  request.headers.emplace_back(std::string(protocol::kSessionIdHeader), *id);
  request.headers.emplace_back(std::string(protocol::kProtocolVersionHeader), protocol_version());
  (void)co_await session.transport().send(std::move(request), kCloseLimit);
}

// The steps must run in this order: the answer to `initialize` supplies the session id, and the
// notification has to carry it. The session is handed out only after both have succeeded.
Task<Result<std::shared_ptr<DaemonSession>, DaemonError>> connect_daemon_session(const Endpoint& endpoint,
                                                                                  ConnectRequest request,
                                                                                  TransportFactory transport) {
  if (!endpoint.port) co_return Err(DaemonError::unexpected("the endpoint file names no port"));
  if (!endpoint.token) co_return Err(DaemonError::unexpected("the endpoint file carries no token"));
  auto session = std::make_shared<DaemonSession>(*endpoint.port, *endpoint.token, transport(*endpoint.port));
  ordered_json params = ordered_json::object();
  params["protocolVersion"] = protocol_version();
  params["capabilities"] = session_capabilities(request);
  ordered_json info = ordered_json::object();
  info["name"] = std::string(kSessionClientName);
  info["version"] = kZelvaneVersion;
  params["clientInfo"] = std::move(info);
  std::string method = "initialize";
  auto initialized = co_await session_request(*session, std::move(method), std::move(params));
  if (!initialized) co_return Err(std::move(initialized).error());
  ordered_json note = notification_message("notifications/initialized");
  // Goes through proxy_post and not session_request, because a notification gets no result that
  // could be parsed; a 2xx status is enough.
  auto notified = co_await proxy_post(*session, std::move(note));
  if (!notified) co_return Err(std::move(notified).error());
  co_return session;
}

}  // namespace zelvane::client
