#include "daemon/connection.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "daemon/events.h"
#include "daemon/mcp_http.h"
#include "daemon/routes.h"

namespace zelvane::daemon {

namespace asio = boost::asio;
namespace {

namespace beast = boost::beast;
using asio::use_awaitable;
using boost::system::error_code;

// A request head is at most this large; a larger one is answered 431.
constexpr size_t kHeaderLimit = 16 * 1024;
// How long a connection may sit between requests, take to send a request
// body, or take to accept an answer (the event stream excepted).
constexpr auto kIoTimeout = std::chrono::minutes(5);
// How long the rest of a request head may take once its first bytes came, and
// how long a new connection may take to send its first bytes: a client sends
// its head at once, so one that dribbles it, or says nothing, is cut off.
constexpr auto kHeadTimeout = std::chrono::seconds(10);

bool is_refusal(RouteKind kind) {
  return kind == RouteKind::BadHost || kind == RouteKind::MissingToken || kind == RouteKind::ReadOnlyToken;
}

bool peer_went_away(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
}
// Lines written to one event stream at a time.
constexpr size_t kEventBatch = 64;

// Writes one answer; false when the connection failed. The socket is
// non-blocking: what it takes at once is written here, with no timer and no
// wait; only an answer it cannot take whole waits, under the timeout.
asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response& res, bool keep_alive) {
  res.keep_alive(keep_alive);
  res.prepare_payload();
  http::response_serializer<http::string_body> serializer{res};
  error_code ec;
  while (!ec && !serializer.is_done()) http::write_some(stream.socket(), serializer, ec);
  if (serializer.is_done()) co_return !ec;
  if (ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  ec = {};
  stream.expires_after(kIoTimeout);
  co_await http::async_write(stream, serializer, asio::redirect_error(use_awaitable, ec));
  co_return !ec;
}

// Feeds what `buffer` already holds to `parser` until `done(parser)`,
// without reading the socket. False when the bytes ran out first (`ec`
// clear: the caller reads on) or are not HTTP (`ec` set, as a read would
// have set it).
template <typename Parser, typename Done>
bool parse_buffered(Parser& parser, beast::flat_buffer& buffer, Done done, error_code& ec) {
  ec = {};
  while (!done(parser)) {
    if (buffer.size() == 0) return false;
    const size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) ec = {};
    if (ec || used == 0) return false;
  }
  return true;
}

bool head_done(const http::request_parser<http::empty_body>& parser) { return parser.is_header_done(); }
bool message_done(const http::request_parser<http::string_body>& parser) { return parser.is_done(); }

// The answer to bytes that are not a request head; the connection ends after it.
Response unreadable_head(const error_code& ec) {
  if (ec == http::error::header_limit)
    return text_response(http::status::request_header_fields_too_large, "the request head is larger than 16 KiB\n");
  return text_response(http::status::bad_request, "the request could not be read: " + ec.message() + "\n");
}

// Notices a reader that closes (or resets) its end while its stream waits
// for events: it sets `gone` and wakes the stream. A wait for readability
// can also end without cause (another thread saw the socket readable before
// the request head was read), so a wake counts only when a peek finds the
// end of the stream, an error, or bytes the stream does not take. Lives on
// the stream's strand; stop() before the socket is closed.
class PeerWatch : public std::enable_shared_from_this<PeerWatch> {
 public:
  PeerWatch(asio::ip::tcp::socket& socket, std::shared_ptr<platform::Wakeup> wakeup)
      : socket_(socket), wakeup_(std::move(wakeup)) {}
  void arm() {
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](const error_code& ec) { self->on_readable(ec); });
  }
  void stop() { stopped_ = true; }
  bool gone() const { return gone_; }

 private:
  void on_readable(const error_code& ec) {
    if (stopped_) return;  // the stream is over; its socket may be gone too
    if (!ec) {
      char byte;
      error_code peek;
      socket_.non_blocking(true, peek);
      if (!peek) (void)socket_.receive(asio::buffer(&byte, 1), asio::ip::tcp::socket::message_peek, peek);
      if (peek == asio::error::would_block || peek == asio::error::try_again) {
        arm();
        return;
      }
    }
    gone_ = true;
    wakeup_->notify();
  }

  asio::ip::tcp::socket& socket_;
  std::shared_ptr<platform::Wakeup> wakeup_;
  bool stopped_ = false;
  bool gone_ = false;
};

// A connection's wait for its next request, and its ends. The wait is
// limited without a timer per request: one timer per connection, set when
// none is set, that on firing closes the connection if it is still waiting
// past the wait's end and else sets itself for that end (a connection that
// keeps busy sets it about once a timeout). And the connection table may
// pick the connection to make room: waiting, its wait is cancelled, so that
// it ends unless its read took bytes already (a request begun is served);
// busy, it ends after the answer it is working on. Lives on the
// connection's strand; stop() before the stream is gone.
class IdleWait : public std::enable_shared_from_this<IdleWait> {
 public:
  using Clock = std::chrono::steady_clock;
  explicit IdleWait(beast::tcp_stream& stream) : stream_(stream), timer_(stream.get_executor()) {}
  // The wait for the next request begins; it may last `limit`.
  void begin(Clock::duration limit) {
    end_ = Clock::now() + limit;
    waiting_ = true;
    if (!armed_ || end_ < armed_at_) arm();
  }
  // The request's first bytes came (or the wait failed).
  void end() { waiting_ = false; }
  // The table took this connection out to make room.
  void make_room() {
    making_room_ = true;
    error_code ignored;
    if (waiting_ && !stopped_) stream_.socket().cancel(ignored);
  }
  // Whether the connection must end after its current answer.
  bool making_room() const { return making_room_; }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  void arm() {
    armed_ = true;
    armed_at_ = end_;
    timer_.expires_at(end_);
    timer_.async_wait([self = shared_from_this(), generation = ++generation_](const error_code& ec) {
      self->on_timer(ec, generation);
    });
  }
  void on_timer(const error_code& ec, uint64_t generation) {
    if (stopped_ || generation != generation_) return;  // over, or set again since
    armed_ = false;
    if (ec || !waiting_) return;  // busy: the next wait sets it again
    if (Clock::now() >= end_) {
      stream_.close();  // the read waiting on the socket ends aborted
      return;
    }
    arm();
  }

  beast::tcp_stream& stream_;
  asio::steady_timer timer_;
  Clock::time_point end_{};
  Clock::time_point armed_at_{};
  uint64_t generation_ = 0;
  bool armed_ = false;
  bool waiting_ = false;
  bool making_room_ = false;
  bool stopped_ = false;
};

// The /events answer: the greeting, then one line per event until the
// daemon stops or the reader goes away. Ends the connection.
asio::awaitable<void> stream_events(beast::tcp_stream& stream, const DaemonShared& shared) {
  auto wakeup = std::make_shared<platform::Wakeup>(co_await asio::this_coro::executor);
  auto reader = shared.events->subscribe(wakeup);
  // Also when the runtime ends the stream mid-wait: the hub keeps no reader
  // (and no timer) of a dead stream, and the watch no longer looks at the socket.
  auto peer = std::make_shared<PeerWatch>(stream.socket(), wakeup);
  struct Unsubscribe {
    EventHub& hub;
    std::shared_ptr<EventHub::Reader> reader;
    PeerWatch& peer;
    ~Unsubscribe() {
      hub.unsubscribe(reader);
      peer.stop();
    }
  } unsubscribe{*shared.events, reader, *peer};
  platform::ShutdownWatch watch(*shared.shutdown, wakeup);
  std::string greeting = events_greeting_line(shared.events->snapshot_clients(), shared.port);
  peer->arm();

  http::response<http::empty_body> res{http::status::ok, 11};
  res.set(http::field::content_type, "application/x-ndjson");
  res.set(http::field::cache_control, "no-store");
  res.chunked(true);
  res.keep_alive(false);
  http::response_serializer<http::empty_body> head{res};
  error_code ec;
  stream.expires_never();
  co_await http::async_write_header(stream, head, asio::redirect_error(use_awaitable, ec));
  if (!ec) {
    auto chunk = http::make_chunk(asio::buffer(greeting));  // named, as below
    co_await asio::async_write(stream, chunk, asio::redirect_error(use_awaitable, ec));
  }
  while (!ec && !shared.shutdown->fired() && !peer->gone()) {
    auto lines = shared.events->take(*reader, kEventBatch);
    if (lines.empty()) {
      co_await wakeup->wait();
      continue;
    }
    if (shared.shutdown->fired()) break;
    // The batch goes out as one chunk, one write. A named chunk: g++ 12 may
    // destroy a temporary inside a co_await twice.
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(lines.size());
    for (const auto& line : lines) buffers.push_back(asio::buffer(*line));
    auto chunk = http::make_chunk(buffers);
    co_await asio::async_write(stream, chunk, asio::redirect_error(use_awaitable, ec));
  }
  if (!ec && !peer->gone()) {
    stream.expires_after(kIoTimeout);
    auto last = http::make_chunk_last();
    co_await asio::async_write(stream, last, asio::redirect_error(use_awaitable, ec));
  }
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, DaemonShared shared,
                                       std::shared_ptr<ConnectionTable> table) {
  auto owned = std::make_shared<beast::tcp_stream>(std::move(socket));
  beast::tcp_stream& stream = *owned;
  auto idle = std::make_shared<IdleWait>(stream);
  std::unique_ptr<ConnectionTable::Entry> place =
      table->admit([weak = std::weak_ptr<IdleWait>(idle), strand = stream.get_executor()] {
        asio::post(strand, [weak] {
          if (auto picked = weak.lock()) picked->make_room();
        });
      });
  if (!place) {  // every connection is busy: this one cannot be served now
    stream.close();
    co_return;
  }
  // Answers are written without waiting where the socket takes them
  // (write_response); reads still go through the stream's waits.
  error_code blocking;
  stream.socket().non_blocking(true, blocking);
  struct StopIdle {
    IdleWait& idle;
    ~StopIdle() { idle.stop(); }
  } stop_idle{*idle};
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    http::request_parser<http::empty_body> head_parser;
    head_parser.header_limit(kHeaderLimit);
    // Each route checks its own cap once the head is read. (Not boost::none:
    // Beast 1.74 then refuses every body.)
    head_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    if (buffer.size() == 0) {  // idle between requests: wait for the next one's first bytes
      // A new connection that says nothing soon is not kept waiting for.
      idle->begin(first ? kHeadTimeout : kIoTimeout);
      place->set_idle(true);
      size_t n = co_await stream.socket().async_read_some(buffer.prepare(kHeaderLimit),
                                                          asio::redirect_error(use_awaitable, ec));
      idle->end();
      buffer.commit(n);
      // The wait was cancelled to make room: bytes that came meanwhile are a
      // request begun, which is served (the socket does not block).
      if (ec == asio::error::operation_aborted && idle->making_room())
        buffer.commit(stream.socket().read_some(buffer.prepare(kHeaderLimit), ec));
      if (ec) break;
    }
    place->set_idle(false);
    first = false;
    // A head that came whole with its first bytes is parsed in place; the
    // rest of one is waited for under the head's timeout.
    if (!parse_buffered(head_parser, buffer, head_done, ec) && !ec) {
      stream.expires_after(kHeadTimeout);
      co_await http::async_read_header(stream, buffer, head_parser, asio::redirect_error(use_awaitable, ec));
    }
    if (peer_went_away(ec)) break;
    if (ec) {
      Response res = unreadable_head(ec);
      co_await write_response(stream, res, false);
      break;
    }
    const auto& head = head_parser.get();
    const http::verb method = head.method();
    bool keep_alive = head.keep_alive();
    RouteDecision route = route_request(shared, head);
    const RouteHandler* handler = route_handler(route);

    if (handler && handler->streams) {
      co_await stream_events(stream, shared);
      break;
    }
    std::optional<Response> res = answer_from_head(route, method, shared);
    // The routes that read a body, at most `limit` bytes of it; the others
    // are answered from their head.
    const size_t limit = body_limit(route);
    if (!res && limit == 0) {
      RouteRequest bare(head);  // named: g++ 12 may destroy a temporary inside a co_await twice
      res = co_await handler->answer(route, std::move(bare), shared);
    }
    if (res) {
      // The body, if any, stays unread: the connection cannot go on. Nor
      // does one that failed the Host or token check: a stranger gets one
      // answer per connection.
      bool more = keep_alive && head_parser.is_done() && !is_refusal(route.kind) && !idle->making_room();
      if (!co_await write_response(stream, *res, more) || !more) break;
      continue;
    }

    if (auto length = head_parser.content_length(); length && *length > limit) {
      Response too_large = handler->body_refused(limit, std::nullopt);
      co_await write_response(stream, too_large, false);
      break;
    }
    http::request_parser<http::string_body> body_parser{std::move(head_parser)};
    body_parser.body_limit(limit);
    if (!parse_buffered(body_parser, buffer, message_done, ec) && !ec) {
      stream.expires_after(kIoTimeout);
      co_await http::async_read(stream, buffer, body_parser, asio::redirect_error(use_awaitable, ec));
      stream.expires_never();
    }
    if (ec) {
      Response failed = handler->body_refused(
          limit, ec == http::error::body_limit ? std::nullopt : std::optional<std::string>(ec.message()));
      co_await write_response(stream, failed, false);
      break;
    }
    RouteRequest request = body_parser.release();
    Response answer = co_await handler->answer(route, std::move(request), shared);
    keep_alive = keep_alive && !idle->making_room();
    if (!co_await write_response(stream, answer, keep_alive) || !keep_alive) break;
  }
  error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream.close();
}

}  // namespace zelvane::daemon
