// The command line's requests to the daemon's JSON routes (/cli, /report,
// /autopilot): one POST of a JSON body with the daemon token, a time limit on
// the whole exchange, the status and the body read as JSON, or one error
// text. Any number of requests may run at once on one DaemonClient
// (they share its connection pool); it must not outlive their io_context.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/daemon_start.h"
#include "client/http_client.h"
#include "json/value.h"
#include "zelvane/result.h"

namespace zelvane::client {

inline constexpr auto kDaemonRequestLimit = std::chrono::seconds(60);

class DaemonClient {
 public:
  explicit DaemonClient(DaemonAddress address) : address_(std::move(address)), http_(address_.port) {}
  uint16_t port() const { return address_.port; }
  const std::string& token() const { return address_.token; }
  HttpClient& http() { return http_; }

 private:
  DaemonAddress address_;
  HttpClient http_;
};

struct DaemonAnswer {
  unsigned status = 0;
  ordered_json body;
};

// The request with its headers: Content-Type application/json and the bearer
// token, in that order.
HttpRequest build_daemon_request(const DaemonClient& client, http::verb method, std::string_view route,
                                 std::string body);

// POSTs `body` (compact JSON) to `route`, giving up when the whole exchange
// has not ended within `limit`. Errors: "the daemon did not answer in time", "cannot reach the daemon on port {}: {}", "the answer could not be
// read: {}", "the daemon rejected the token; it may have been restarted",
// "the daemon answered HTTP {} with something that is not JSON ({}): {}".
boost::asio::awaitable<Result<DaemonAnswer, std::string>> daemon_request(DaemonClient& client, std::string route,
                                                                         ordered_json body,
                                                                         std::chrono::milliseconds limit);

// The text of a failed exchange with the daemon, as the request client words it.
std::string http_error_text(const HttpError& error, uint16_t port);

}  // namespace zelvane::client
