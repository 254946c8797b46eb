// One accepted connection of the daemon: HTTP/1.1 with keep-alive, each
// request routed on its head before any body is read, the body read only by
// the routes that take one and only up to the route's cap. A request whose
// body stays unread ends the connection after its answer, so a pipelined
// request can never be read from the middle of a body. A connection holds a
// place in the daemon's ConnectionTable while it lives. A coroutine on the
// connection's own strand.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "daemon/connection_table.h"
#include "daemon/shared.h"

namespace zelvane::daemon {

// Serves the connection until the peer closes it, a request asks to close,
// the connection fails, or the table picks it to make room (at once when
// nothing of a next request has come, else after that request's answer);
// failures end it without a word. A connection the full table has no room
// for is closed at once. The first request's first bytes must come within 10
// seconds.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, DaemonShared shared,
                                              std::shared_ptr<ConnectionTable> table);

}  // namespace zelvane::daemon
