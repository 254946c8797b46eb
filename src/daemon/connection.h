// One accepted connection of the daemon: HTTP/1.1 with keep-alive, each
// request routed on its head before any body is read, the body read only by
// the routes that take one and only up to the route's cap. A request whose
// body stays unread ends the connection after its answer, so a pipelined
// request can never be read from the middle of a body. A coroutine on the
// connection's own strand.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "daemon/shared.h"

namespace zelvane::daemon {

// Serves the connection until the peer closes it, a request asks to close,
// or the connection fails; failures end it without a word.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, DaemonShared shared);

}  // namespace zelvane::daemon
