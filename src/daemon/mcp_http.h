// The daemon's MCP endpoint: MCP over streamable HTTP, written over the
// message layer (mcp/session.h). A POST carries one JSON-RPC message and is
// answered with one JSON body (202 and no body for a notification or a
// reply); sessions are named by the session header that the
// `initialize` answer carries, forgotten after the session timeout (swept
// once a second, never by a request), on DELETE, or when a new session finds
// kMaxSessions open (the least recently used goes); an unknown session is
// 404; GET is 405 (no server-sent events).
// Shared by every connection: handle() may run on many strands at once.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "daemon/admission.h"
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

inline constexpr size_t kMaxSessions = 4096;
// Bodies larger than this are read into values a few at a time.
inline constexpr size_t kLargeBodyBytes = size_t{256} << 10;
inline constexpr size_t kLargeBodiesAtOnce = 4;

class McpHttpService {
 public:
  using Factory = std::function<McpSessionParts()>;
  using Clock = std::chrono::steady_clock;

  // `idle_limit`: a session with no request in flight and none for this long
  // is forgotten.
  McpHttpService(Factory factory, Clock::duration idle_limit);
  McpHttpService(const McpHttpService&) = delete;
  McpHttpService& operator=(const McpHttpService&) = delete;
  ~McpHttpService();

  // Answers one request whose body was read whole (at most 4 MiB); a large
  // body waits for one of kLargeBodiesAtOnce places before it is read into a
  // value and keeps it until it is answered.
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
    Clock::time_point last_used;  // when its last request came or was answered
    unsigned in_flight = 0;       // requests taken and not yet answered: never idle meanwhile
  };

  // The session named by the id, counted as in use until `answered`; null
  // when unknown or idle past the limit.
  std::shared_ptr<mcp::Session> find(const std::string& id);
  // A request that `find` gave the session for is answered: its use stamped.
  void answered(const std::string& id);
  // Adds a session, dropping the least recently used one when kMaxSessions
  // are open; the dropped one, which the caller ends outside the lock.
  std::optional<Entry> add_session(const std::string& id, Entry entry);
  void end(Entry& entry);

  Factory factory_;
  Clock::duration idle_limit_;
  Admission large_bodies_{kLargeBodiesAtOnce};
  mutable std::mutex mu_;                 // guards sessions_
  std::map<std::string, Entry> sessions_;  // by session id
};

}  // namespace zelvane::daemon
