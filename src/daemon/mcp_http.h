// The daemon's MCP endpoint: MCP over streamable HTTP, written over the
// message layer (mcp/session.h). A POST carries one JSON-RPC message and is
// answered with one JSON body (202 and no body for a notification or a
// reply); sessions are named by the Mcp-Session-Id header that the
// `initialize` answer carries, forgotten after the session timeout or on
// DELETE; an unknown session is 404; GET is 405 (no server-sent events).
// Shared by every connection: handle() may run on many strands at once.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "daemon/responses.h"
#include "platform/runtime.h"
#include "mcp/handler.h"
#include "mcp/session.h"

namespace zelvane::daemon {

// What one MCP session runs on: its handler, and what to do when the
// session ends (announce the client's departure).
struct McpSessionParts {
  std::shared_ptr<mcp::Handler> handler;
  std::function<void()> on_end;  // may be empty
};

class McpHttpService {
 public:
  using Factory = std::function<McpSessionParts()>;
  using Clock = std::chrono::steady_clock;

  // `idle_limit`: a session with no request for this long is forgotten.
  McpHttpService(Factory factory, Clock::duration idle_limit);
  McpHttpService(const McpHttpService&) = delete;
  McpHttpService& operator=(const McpHttpService&) = delete;
  ~McpHttpService();

  // Answers one request whose body was read whole (at most 4 MiB).
  boost::asio::awaitable<Response> handle(http::request<http::string_body> request);

  // Forgets the sessions unused for longer than the idle limit.
  void forget_idle_sessions();
  // Forgets the idle sessions once a second until the signal fires.
  boost::asio::awaitable<void> expire_sessions(std::shared_ptr<platform::ShutdownSignal> shutdown);

  size_t session_count() const;

 private:
  struct Entry {
    std::shared_ptr<mcp::Session> session;
    std::function<void()> on_end;
    Clock::time_point last_used;
  };

  // The session named by the id, its use stamped; null when unknown.
  std::shared_ptr<mcp::Session> find(const std::string& id);
  std::string open_session();
  void end(Entry& entry);

  Factory factory_;
  Clock::duration idle_limit_;
  mutable std::mutex mu_;                 // guards sessions_
  std::map<std::string, Entry> sessions_;  // by Mcp-Session-Id
};

}  // namespace zelvane::daemon
