// The command line's client of the daemon: requests to its JSON routes (the
// store operations, the fact reports, the autopilot) as one POST of a JSON
// body with the daemon token, a time limit on the whole exchange, the status
// and the body read as JSON, or one error text. Everything goes through the
// client's DaemonTransport. Any number of requests may run at once on one
// DaemonClient (they share its transport); it must not outlive their
// io_context.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/daemon_start.h"
#include "client/daemon_transport.h"
#include "client/http_client.h"
#include "json/value.h"
#include "zelvane/result.h"

namespace zelvane::client {

inline constexpr auto kDaemonRequestLimit = std::chrono::seconds(60);

class DaemonClient {
 public:
  // Over the HTTP client, or over `transport` (tests give an in-memory one).
  explicit DaemonClient(DaemonAddress address, const TransportFactory& transport = http_transport)
      : address_(std::move(address)), transport_(transport(address_.port)) {}
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;

  uint16_t port() const { return address_.port; }
  const std::string& token() const { return address_.token; }
  DaemonTransport& transport() { return *transport_; }

 private:
  DaemonAddress address_;
  std::shared_ptr<DaemonTransport> transport_;
};

struct DaemonAnswer {
  unsigned status = 0;
  ordered_json body;
};

// POSTs `body` (compact JSON) to `route`, giving up when the whole exchange
// has not ended within `limit`. Errors: "the daemon did not answer in time",
// "cannot reach the daemon on port {}: {}", "the answer could not be read: {}",
// "the daemon rejected the token; it may have been restarted", "the daemon
// answered HTTP {} with something that is not JSON ({}): {}".
boost::asio::awaitable<Result<DaemonAnswer, std::string>> daemon_request(DaemonClient& client,
                                                                         protocol::Route route, ordered_json body,
                                                                         std::chrono::milliseconds limit);
// The same to the route at `path`.
boost::asio::awaitable<Result<DaemonAnswer, std::string>> daemon_request(DaemonClient& client, std::string_view path,
                                                                         ordered_json body,
                                                                         std::chrono::milliseconds limit);

// The text of a failed exchange with the daemon, as the request client words it.
std::string http_error_text(const HttpError& error, uint16_t port);

}  // namespace zelvane::client
