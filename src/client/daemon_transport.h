// How a client's requests reach the daemon: one interface that the command
// line, the stdio proxy, `zelvane call`, `watch` and `stop` all send through,
// implemented over the pooled HTTP client and, in tests, by an in-memory peer
// (so that no test of a client needs a socket). Also the one builder of a
// request to the daemon, with the headers of records/daemon_protocol.h. A
// transport is shared by every task of its client on any runtime thread.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/http_client.h"
#include "platform/runtime.h"
#include "records/daemon_protocol.h"
#include "zelvane/result.h"

namespace zelvane::client {

using platform::Task;

class DaemonTransport {
 public:
  virtual ~DaemonTransport() = default;
  // Sends `request` and reads the whole answer under the request's body cap;
  // `limit` bounds what the request's scope says.
  virtual Task<Result<HttpAnswer, HttpError>> send(HttpRequest request, std::chrono::milliseconds limit) = 0;
  // Sends `request` and gives the answer's body piece by piece, with no time
  // limit. A transport that does not stream refuses as a connection that
  // could not be made.
  virtual Task<Result<std::unique_ptr<HttpStream>, HttpError>> open_stream(HttpRequest request);
};

// The transport over the HTTP client, to 127.0.0.1:<port>.
std::shared_ptr<DaemonTransport> http_transport(uint16_t port);
using TransportFactory = std::function<std::shared_ptr<DaemonTransport>(uint16_t port)>;

// A request to the route at `path` that presents `token` (its one header,
// Authorization).
HttpRequest daemon_request_to(std::string_view path, http::verb method, std::string_view token);
// The same with a JSON body: Content-Type first, then Authorization.
HttpRequest daemon_json_request(std::string_view path, http::verb method, std::string_view token, std::string body);

}  // namespace zelvane::client
