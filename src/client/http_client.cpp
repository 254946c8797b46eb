// The daemon's HTTP client; see http_client.h.
#include "client/http_client.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>


#include <cerrno>

#include "platform/descriptors.h"

namespace zelvane::client {
namespace {

namespace beast = boost::beast;
using asio::ip::tcp;
using asio::use_awaitable;
using boost::system::error_code;

constexpr size_t kAnswerHeadLimit = 64 * 1024;
// The first read of an answer: room for the head and a small body at once,
// where a buffer that starts empty takes a read (and a wait) for each.
constexpr size_t kFirstReadBytes = 16 * 1024;

http::request<http::string_body> build(const HttpRequest& request, uint16_t port) {
  http::request<http::string_body> req{request.method, request.target, 11};
  req.set(http::field::host, host_header(port));
  for (const auto& [name, value] : request.headers) req.set(name, value);
  req.body() = request.body;
  req.keep_alive(true);
  req.prepare_payload();
  if (request.close) req.keep_alive(false);
  return req;
}

std::vector<std::pair<std::string, std::string>> copy_headers(const http::fields& fields) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& field : fields) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return headers;
}

asio::awaitable<Status<HttpError>> connect(beast::tcp_stream& stream, uint16_t port) {
  error_code ec;
  tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), port);
  // Opened here rather than by the connect, so that it is close-on-exec
  // before any child (an acceptance command) can be started.
  stream.socket().open(where.protocol(), ec);
  if (ec) co_return Err(HttpError{HttpError::Kind::Connect, ec.message()});
  (void)platform::set_close_on_exec(stream.socket().native_handle());
  co_await stream.async_connect(where, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return Err(HttpError{HttpError::Kind::Connect, ec.message()});
  stream.socket().set_option(tcp::no_delay(true), ec);
  co_return Status<HttpError>{};
}

// An answer over the cap, whether its announced length or its chunks say so.
HttpError too_large(size_t body_cap) {
  return HttpError{HttpError::Kind::TooLarge, "the answer is larger than " + std::to_string(body_cap >> 20) + " MiB"};
}

struct Exchange {
  Result<HttpAnswer, HttpError> answer = Err(HttpError{});
  bool keep = false;       // the connection may serve another request
};

// With a head limit the stream's timer is set here and stopped after the
// head; with a whole-exchange limit the caller has set it to the deadline.
asio::awaitable<Exchange> exchange(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                   std::chrono::milliseconds head_limit, size_t body_cap, LimitScope scope) {
  Exchange out;
  error_code ec;
  if (scope == LimitScope::kHead) stream.expires_after(head_limit);
  co_await http::async_write(stream, req, asio::redirect_error(use_awaitable, ec));
  if (ec) {
    out.answer = Err(HttpError{ec == beast::error::timeout ? HttpError::Kind::Timeout : HttpError::Kind::Send,
                               ec.message()});
    co_return out;
  }
  beast::flat_buffer buffer;
  buffer.reserve(kFirstReadBytes);
  http::response_parser<http::string_body> parser;
  parser.header_limit(kAnswerHeadLimit);
  parser.body_limit(body_cap);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  if (ec == http::error::body_limit) {
    out.answer = Err(too_large(body_cap));
    co_return out;
  }
  if (ec) {
    // Nothing but the stream's own timer cancels the wait; on a runtime of
    // several threads its expiry may arrive as a plain cancellation.
    const bool timed_out = ec == beast::error::timeout || ec == asio::error::operation_aborted;
    out.answer = Err(HttpError{timed_out ? HttpError::Kind::Timeout : HttpError::Kind::Read, ec.message()});
    co_return out;
  }
  if (scope == LimitScope::kHead) stream.expires_never();
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  if (ec == http::error::body_limit) {
    out.answer = Err(too_large(body_cap));
    co_return out;
  }
  if (ec) {
    const bool timed_out = scope == LimitScope::kWhole &&
                           (ec == beast::error::timeout || ec == asio::error::operation_aborted);
    out.answer = Err(HttpError{timed_out ? HttpError::Kind::Timeout : HttpError::Kind::Read, ec.message()});
    co_return out;
  }
  stream.expires_never();
  http::response<http::string_body> res = parser.release();
  out.keep = res.keep_alive() && buffer.size() == 0;
  HttpAnswer answer;
  answer.status = res.result_int();
  answer.headers = copy_headers(res.base());
  answer.body = std::move(res.body());
  out.answer = std::move(answer);
  co_return out;
}

class BeastStream final : public HttpStream {
 public:
  BeastStream(beast::tcp_stream stream, beast::flat_buffer buffer,
              std::unique_ptr<http::response_parser<http::buffer_body>> parser)
      : stream_(std::move(stream)), buffer_(std::move(buffer)), parser_(std::move(parser)) {}
  ~BeastStream() override {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  unsigned status() const override { return parser_->get().result_int(); }

  asio::awaitable<Result<std::optional<std::string>, HttpError>> next() override {
    if (parser_->is_done()) co_return std::optional<std::string>();
    char piece[16384];
    parser_->get().body().data = piece;
    parser_->get().body().size = sizeof piece;
    error_code ec;
    co_await http::async_read_some(stream_, buffer_, *parser_, asio::redirect_error(use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::end_of_stream && parser_->is_done()) ec = {};
    if (ec) co_return Err(HttpError{HttpError::Kind::Read, ec.message()});
    const size_t got = sizeof piece - parser_->get().body().size;
    co_return std::optional<std::string>(std::string(piece, got));
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::unique_ptr<http::response_parser<http::buffer_body>> parser_;
};

}  // namespace

std::string host_header(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, {name.data(), name.size()})) return value;
  }
  return std::nullopt;
}

std::optional<tcp::socket> HttpClient::take_idle() {
  std::lock_guard lock(mu_);
  while (!idle_.empty()) {
    tcp::socket socket = std::move(idle_.back());
    idle_.pop_back();
    // A kept connection that the daemon closed (or that holds bytes nobody
    // asked for) is dropped before a request is written to it: once written,
    // a request may run even when its answer never comes.
    if (platform::socket_is_quiet(socket.native_handle())) return socket;
    error_code ignored;
    socket.close(ignored);
  }
  return std::nullopt;
}

void HttpClient::keep_idle(tcp::socket socket) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(socket));
}

asio::awaitable<Result<HttpAnswer, HttpError>> HttpClient::send(HttpRequest request,
                                                                std::chrono::milliseconds limit,
                                                                size_t body_cap, LimitScope scope) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const http::request<http::string_body> req = build(request, port_);
  auto executor = co_await asio::this_coro::executor;
  // A kept connection first. Only a request that could not be written whole
  // is sent once more on a fresh one: a request that was written may have run.
  if (std::optional<tcp::socket> kept = take_idle()) {
    beast::tcp_stream stream(std::move(*kept));
    if (scope == LimitScope::kWhole) stream.expires_at(deadline);
    Exchange done = co_await exchange(stream, req, limit, body_cap, scope);
    if (done.answer || done.answer.error().kind != HttpError::Kind::Send) {
      if (done.answer && done.keep && !request.close) keep_idle(stream.release_socket());
      co_return std::move(done.answer);
    }
  }
  beast::tcp_stream stream(executor);
  stream.expires_at(scope == LimitScope::kWhole ? deadline : std::chrono::steady_clock::now() + limit);
  if (auto connected = co_await connect(stream, port_); !connected) co_return Err(connected.error());
  Exchange done = co_await exchange(stream, req, limit, body_cap, scope);
  if (done.answer && done.keep && !request.close) keep_idle(stream.release_socket());
  co_return std::move(done.answer);
}

asio::awaitable<Result<std::unique_ptr<HttpStream>, HttpError>> HttpClient::open_stream(HttpRequest request) {
  http::request<http::string_body> req = build(request, port_);
  req.keep_alive(false);
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  if (auto connected = co_await connect(stream, port_); !connected) co_return Err(connected.error());
  error_code ec;
  co_await http::async_write(stream, req, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return Err(HttpError{HttpError::Kind::Send, ec.message()});
  beast::flat_buffer buffer;
  auto parser = std::make_unique<http::response_parser<http::buffer_body>>();
  parser->header_limit(kAnswerHeadLimit);
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  co_await http::async_read_header(stream, buffer, *parser, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return Err(HttpError{HttpError::Kind::Read, ec.message()});
  co_return std::unique_ptr<HttpStream>(
      std::make_unique<BeastStream>(std::move(stream), std::move(buffer), std::move(parser)));
}

}  // namespace zelvane::client
