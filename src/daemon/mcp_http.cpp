#include "daemon/mcp_http.h"

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/field.hpp>

#include "base/hex.h"
#include "daemon/mcp_http_rules.h"
#include "mcp/jsonrpc.h"
#include "mcp/protocol.h"
#include "platform/env.h"
#include "records/daemon_protocol.h"

namespace zelvane::daemon {
namespace {

const boost::beast::string_view kSessionHeader(protocol::kSessionIdHeader.data(), protocol::kSessionIdHeader.size());

// "Bad Request: <the session header> header is required".
std::string session_header_required() {
  return "Bad Request: " + std::string(protocol::kSessionIdHeader) + " header is required";
}

// A session id: 32 random bytes as 64 lowercase hexadecimal characters.
std::optional<std::string> new_mcp_session_id() {
  std::array<uint8_t, 32> bytes{};
  if (!platform::Env::system().random_bytes(bytes)) return std::nullopt;
  return hex_text(bytes);
}

Response rpc_response(http::status status, const mcp::Json& message) {
  Response res{status, 11};
  res.set(http::field::content_type, std::string(protocol::kJsonContentType));
  res.body() = mcp::message_text(message);
  return res;
}

// A refusal of the transport itself, as a JSON-RPC error without an id.
Response transport_error(http::status status, int code, std::string message) {
  mcp::RpcError error;
  error.code = code;
  error.message = std::move(message);
  return rpc_response(status, mcp::error_answer(nullptr, error));
}

bool is_initialize(const mcp::Message& message) {
  const auto* request = std::get_if<mcp::Request>(&message);
  return request != nullptr && request->method == "initialize";
}

}  // namespace

McpHttpService::McpHttpService(Factory factory, Clock::duration idle_limit)
    : factory_(std::move(factory)), idle_limit_(idle_limit) {}

McpHttpService::~McpHttpService() {
  for (auto& [id, entry] : sessions_) end(entry);
}

void McpHttpService::end(Entry& entry) {
  if (entry.on_end) entry.on_end();
  entry.on_end = nullptr;
}

size_t McpHttpService::session_count() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::shared_ptr<mcp::Session> McpHttpService::find(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  Entry& entry = it->second;
  if (entry.in_flight == 0 && Clock::now() - entry.last_used > idle_limit_) return nullptr;  // the sweep ends it
  entry.last_used = Clock::now();
  ++entry.in_flight;
  return entry.session;
}

void McpHttpService::answered(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;  // ended meanwhile
  if (it->second.in_flight > 0) --it->second.in_flight;
  it->second.last_used = Clock::now();
}

std::optional<McpHttpService::Entry> McpHttpService::add_session(const std::string& id, Entry entry) {
  std::optional<Entry> dropped;
  std::lock_guard lock(mu_);
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.last_used < oldest->second.last_used) oldest = it;
    dropped = std::move(oldest->second);
    sessions_.erase(oldest);
  }
  sessions_.emplace(id, std::move(entry));
  return dropped;
}

void McpHttpService::forget_idle_sessions() {
  std::vector<Entry> ended;
  {
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second.in_flight == 0 && now - it->second.last_used > idle_limit_) {
        ended.push_back(std::move(it->second));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Entry& entry : ended) end(entry);  // outside the lock: it announces
}

boost::asio::awaitable<void> McpHttpService::expire_sessions(std::shared_ptr<platform::ShutdownSignal> shutdown) {
  auto wakeup = std::make_shared<platform::Wakeup>(co_await boost::asio::this_coro::executor);
  platform::ShutdownWatch watch(*shutdown, wakeup);
  while (!shutdown->fired()) {
    co_await wakeup->wait(std::chrono::seconds(1));
    forget_idle_sessions();
  }
}

boost::asio::awaitable<Response> McpHttpService::handle(http::request<http::string_body> request) {
  std::optional<std::string> id;
  if (auto it = request.find(kSessionHeader); it != request.end()) id = std::string(it->value());

  if (request.method() == http::verb::delete_) {
    if (!id) co_return transport_error(http::status::bad_request, -32000, session_header_required());
    std::optional<Entry> ended;
    {
      std::lock_guard lock(mu_);
      if (auto it = sessions_.find(*id); it != sessions_.end()) {
        ended = std::move(it->second);
        sessions_.erase(it);
      }
    }
    if (!ended) co_return transport_error(http::status::not_found, -32001, "Session not found");
    end(*ended);
    co_return Response{http::status::ok, 11};
  }
  if (request.method() != http::verb::post) {
    Response res = transport_error(http::status::method_not_allowed, -32000, "Method not allowed.");
    res.set(http::field::allow, "POST, DELETE");
    co_return res;
  }

  std::optional<Admission::Place> place;
  if (request.body().size() > kLargeBodyBytes) {
    auto entering = large_bodies_.enter();  // named: g++ 12 may destroy a temporary of a co_await twice
    place.emplace(co_await std::move(entering));
  }
  auto parsed = mcp::parse_message(request.body());
  if (!parsed) co_return rpc_response(http::status::bad_request, mcp::error_answer(parsed.error().id, parsed.error().error));
  mcp::Message message = std::move(*parsed);

  std::shared_ptr<mcp::Session> session;
  bool found = false;                   // a session of the table, in use until answered
  std::function<void()> transient_end;  // of a session made for one stateless request
  const bool handshake_free = !id && made_without_handshake(request, message);
  if (handshake_free) {
    if (const auto* body = std::get_if<mcp::Request>(&message)) {
      if (auto refused = check_handshake_free_request(request, *body)) co_return rpc_response(refused->status, refused->answer);
    }
    McpSessionParts parts = factory_();
    session = std::make_shared<mcp::Session>(parts.handler);
    transient_end = std::move(parts.on_end);
  } else if (is_initialize(message)) {
    // An initialize opens a new session, whatever header it carries.
    auto new_id = new_mcp_session_id();
    if (!new_id) co_return transport_error(http::status::internal_server_error, -32603, "cannot draw a session id");
    McpSessionParts parts = factory_();
    session = std::make_shared<mcp::Session>(parts.handler);
    std::optional<Entry> dropped = add_session(*new_id, Entry{session, std::move(parts.on_end), Clock::now()});
    if (dropped) end(*dropped);  // outside the lock: it announces
    id = *new_id;
  } else if (id) {
    session = find(*id);
    if (!session) co_return transport_error(http::status::not_found, -32001, "Session not found");
    found = true;
  } else {
    co_return transport_error(http::status::bad_request, -32000, session_header_required());
  }

  std::optional<mcp::Json> answer = co_await session->handle(std::move(message));
  if (found) answered(*id);
  if (transient_end) transient_end();
  if (handshake_free && answer) co_return rpc_response(handshake_free_answer_status(*answer), *answer);
  Response res = answer ? rpc_response(http::status::ok, *answer) : Response{http::status::accepted, 11};
  if (id) res.set(kSessionHeader, *id);
  co_return res;
}

}  // namespace zelvane::daemon
