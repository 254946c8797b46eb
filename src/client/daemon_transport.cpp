// The transport to the daemon; see daemon_transport.h.
#include "client/daemon_transport.h"

namespace zelvane::client {
namespace {

class HttpTransport final : public DaemonTransport {
 public:
  explicit HttpTransport(uint16_t port) : http_(port) {}
  Task<Result<HttpAnswer, HttpError>> send(HttpRequest request, std::chrono::milliseconds limit) override {
    const size_t cap = request.body_cap;
    const LimitScope scope = request.scope;
    co_return co_await http_.send(std::move(request), limit, cap, scope);
  }
  Task<Result<std::unique_ptr<HttpStream>, HttpError>> open_stream(HttpRequest request) override {
    co_return co_await http_.open_stream(std::move(request));
  }

 private:
  HttpClient http_;
};

}  // namespace

Task<Result<std::unique_ptr<HttpStream>, HttpError>> DaemonTransport::open_stream(HttpRequest) {
  co_return Err(HttpError{HttpError::Kind::Connect, "this transport does not stream"});
}

std::shared_ptr<DaemonTransport> http_transport(uint16_t port) { return std::make_shared<HttpTransport>(port); }

HttpRequest daemon_request_to(std::string_view path, http::verb method, std::string_view token) {
  HttpRequest request;
  request.method = method;
  request.target = std::string(path);
  request.headers = {{std::string(protocol::kAuthorizationHeader), protocol::bearer_value(token)}};
  return request;
}

HttpRequest daemon_json_request(std::string_view path, http::verb method, std::string_view token, std::string body) {
  HttpRequest request = daemon_request_to(path, method, token);
  request.headers.insert(request.headers.begin(),
                         {std::string(protocol::kContentTypeHeader), std::string(protocol::kJsonContentType)});
  request.body = std::move(body);
  return request;
}

}  // namespace zelvane::client
