// The HTTP/1.1 client of the daemon on 127.0.0.1: the command line, the stdio
// proxy and the event follower reach the daemon through it. Keep-alive
// connections are pooled per client; the time limit covers either the wait
// for an answer's status line and headers or the whole exchange (connecting,
// sending, the head and the body); whole bodies are read under a cap;
// redirects are not followed. An HttpClient may be shared by tasks on any
// thread (its pool is guarded by a mutex that is never held across a wait);
// an HttpStream belongs to the one task that opened it. Connections live on
// the executor of the task that opened them, so a client must not outlive the
// io_context of its callers.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/verb.hpp>

#include "zelvane/result.h"

namespace zelvane::client {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// An answer body larger than this is refused. Every answer that carries one
// value of the largest size a write accepts fits (client/daemon_session.cpp
// ties the two); a listing of many values may not, and is asked for in parts.
inline constexpr size_t kAnswerBodyLimit = size_t{64} << 20;

// What a request's time limit covers.
enum class LimitScope {
  kHead,   // from the send to the end of the answer's head; the body is read with no limit of time
  kWhole,  // from the start of the call to the end of the answer's body
};

struct HttpRequest {
  http::verb method = http::verb::post;
  std::string target;                                        // a route's path
  std::vector<std::pair<std::string, std::string>> headers;  // in order; Host is added
  std::string body;
  // What a transport reads of the answer: its body up to this cap, its time
  // limit over the head or the whole exchange.
  size_t body_cap = kAnswerBodyLimit;
  LimitScope scope = LimitScope::kHead;
  // "Connection: close" after the body's length; the connection is not kept.
  bool close = false;
};

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (compared without case).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    Connect,   // nothing listens, or the connection failed before the request left: it did not run
    Send,      // the request could not be written whole
    Timeout,   // no answer head (or, for a whole-exchange limit, no whole answer) within the limit
    Read,      // the answer broke off or did not parse
    TooLarge,  // the answer body is larger than the cap
  };
  Kind kind = Kind::Connect;
  std::string text;  // the library's description of the failure
};

class HttpStream;

class HttpClient {
 public:
  explicit HttpClient(uint16_t port) : port_(port) {}
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  uint16_t port() const { return port_; }

  // Sends `request` and reads the whole answer, up to `body_cap` bytes of
  // body. `limit` bounds what `scope` says. A kept connection that
  // the daemon closed while it lay idle is dropped before the request is
  // written; a request written but not answered is never sent again (it may
  // have run).
  asio::awaitable<Result<HttpAnswer, HttpError>> send(HttpRequest request, std::chrono::milliseconds limit,
                                                      size_t body_cap = kAnswerBodyLimit,
                                                      LimitScope scope = LimitScope::kHead);

  // Sends `request` on a connection of its own and reads the answer's head;
  // the body is then read piece by piece from the stream. No time limit.
  asio::awaitable<Result<std::unique_ptr<HttpStream>, HttpError>> open_stream(HttpRequest request);

 private:
  std::optional<asio::ip::tcp::socket> take_idle();
  void keep_idle(asio::ip::tcp::socket socket);

  const uint16_t port_;
  std::mutex mu_;                                   // guards idle_
  std::vector<asio::ip::tcp::socket> idle_;          // connections kept open between requests
};

// The body of a streamed answer.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  virtual unsigned status() const = 0;
  // The next piece of the body; none once the body has ended.
  virtual asio::awaitable<Result<std::optional<std::string>, HttpError>> next() = 0;
};

// "127.0.0.1:<port>", the Host every request names.
std::string host_header(uint16_t port);

}  // namespace zelvane::client
