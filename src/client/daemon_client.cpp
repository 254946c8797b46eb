// Requests to the daemon's JSON routes; see daemon_client.h.
#include "client/daemon_client.h"

#include "json/text.h"
#include "platform/unicode.h"
#include "render/text.h"

namespace zelvane::client {

// Sends one JSON request to the daemon and turns whatever comes back into either a status with a
// parsed body or one error sentence. The overload that takes a route only looks up its path and
// passes everything on to the overload that takes a path, which does the work. That one builds the
// request with the client's token, awaits the client's transport, and words a failed exchange
// through http_error_text. A rejected token is caught before the body is parsed, and a body that
// does not parse becomes an error that quotes its beginning.
std::string http_error_text(const HttpError& error, uint16_t port) {
  switch (error.kind) {
    case HttpError::Kind::Timeout:
      return "the daemon did not answer in time";
    case HttpError::Kind::Connect:
    case HttpError::Kind::Send:
      return "cannot reach the daemon on port " + std::to_string(port) + ": " + error.text;
    case HttpError::Kind::TooLarge:
      return "the answer could not be read: " + error.text + "; ask for less at once (`--limit`, a narrower prefix)";
    default:
      return "the answer could not be read: " + error.text;
  }
}

boost::asio::awaitable<Result<DaemonAnswer, std::string>> daemon_request(DaemonClient& client,
                                                                         protocol::Route route, ordered_json body,
                                                                         std::chrono::milliseconds limit) {
  co_return co_await daemon_request(client, protocol::route_path(route), std::move(body), limit);
}

boost::asio::awaitable<Result<DaemonAnswer, std::string>> daemon_request(DaemonClient& client, std::string_view path,
                                                                         ordered_json body,
                                                                         std::chrono::milliseconds limit) {
  HttpRequest request = daemon_json_request(path, http::verb::post, client.token(), json_compact_text(body));
  // The limit covers the whole exchange, so a body that trickles in slowly cannot outlast it.
  request.scope = LimitScope::kWhole;
  auto sent = co_await client.transport().send(std::move(request), limit);
  if (!sent) co_return Err(http_error_text(sent.error(), client.port()));
  const HttpAnswer& answer = sent.value();
  // Only 401 is turned into an error here. Other statuses, such as 404 or 500, go back to the
  // caller in DaemonAnswer, which must check the status itself.
  if (answer.status == 401) co_return Err(std::string("the daemon rejected the token; it may have been restarted"));
  try {
    co_return DaemonAnswer{answer.status, ordered_json::parse(answer.body)};
  } catch (const nlohmann::json::exception& e) {
    // The body may hold bytes that are not UTF-8, so it is decoded lossily before it is cut to 200
    // characters for the message.
    const std::string start(render::take_chars(platform::utf8_lossy(answer.body), 200));
    co_return Err("the daemon answered HTTP " + std::to_string(answer.status) + " with something that is not JSON (" +
                  e.what() + "): " + start);
  }
}

}  // namespace zelvane::client
