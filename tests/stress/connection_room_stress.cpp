// Connections closed to make room, over real sockets: a kept-alive
// connection sends a put at the moment the full connection table picks it,
// while idle, to make room for a newcomer. Its put may be answered or may be
// refused unread, but a put the client got no answer to must not be in the
// store: a client cannot know such a put took effect, and one that sends it
// again would write it twice.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/call.h"
#include "cli/command_json.h"
#include "daemon/connection.h"
#include "daemon/connection_table.h"
#include "durable_daemon.h"
#include "persist/open.h"
#include "platform/runtime.h"
#include "test_env.h"

namespace zelvane::daemon {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int kRounds = 300;
constexpr char kToken[] = "the-full-token";

std::string put_request(uint16_t port, const std::string& key) {
  command::Put put;
  put.key = key;
  put.value = "v";
  Command command(put);
  const std::string body = call_to_json(Call{"main", std::move(command), std::nullopt}, &command_serialize).dump();
  return "POST /cli HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ConnectionRoomStress, APutOnAConnectionClosedToMakeRoomIsAnsweredOrNeverApplied) {
  testing::ScratchDir scratch;
  std::vector<std::string> unanswered;
  int evictions = 0;
  {
    auto opened = persist::open_data_dir(scratch.path(), 0, persist::FsyncPolicy::Always);
    ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
    auto rt_owner = platform::Runtime::start(1, 8, 1).value();
    platform::Runtime& rt = *rt_owner;
    asio::io_context client_io;
    tcp::acceptor acceptor(client_io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    DaemonShared shared = testing::durable_daemon_shared(opened.value().store, rt);
    shared.activity = std::make_shared<ActivityClock>();
    shared.shutdown = std::make_shared<platform::ShutdownSignal>();
    shared.token = kToken;
    shared.read_token = "the-read-token";
    shared.port = acceptor.local_endpoint().port();
    // Room for the kept-alive connection alone: a newcomer takes its place
    // whenever it is idle.
    auto table = std::make_shared<ConnectionTable>(1);

    std::optional<tcp::socket> client;
    beast::flat_buffer buffer;
    for (int round = 0; round < kRounds; ++round) {
      if (!client) {
        client.emplace(client_io);
        client->connect(acceptor.local_endpoint());
        auto strand = asio::make_strand(rt.connection_io());
        tcp::socket served = acceptor.accept(strand);
        asio::co_spawn(strand, serve_connection(std::move(served), shared, table), asio::detached);
        buffer.clear();
      }
      const std::string key = "room:" + std::to_string(round);
      asio::write(*client, asio::buffer(put_request(shared.port, key)));
      // The newcomer comes while the put is on its way; it is refused when
      // the kept-alive connection is busy already.
      std::unique_ptr<ConnectionTable::Entry> newcomer = table->admit([] {});
      if (newcomer) ++evictions;
      http::response<http::string_body> res;
      boost::system::error_code ec;
      http::read(*client, buffer, res, ec);
      newcomer.reset();
      if (ec) {
        unanswered.push_back(key);
      } else {
        EXPECT_EQ(res.result(), http::status::ok) << key << ": " << res.body();
      }
      if (ec || !res.keep_alive()) client.reset();
    }
    client.reset();
    // Joins the blocking pool: a put still running there ends in the store.
    rt_owner.reset();
  }
  // Room was made at least once; how often depends on the threads' timing.
  EXPECT_GT(evictions, 0);
  auto reopened = persist::open_data_dir(scratch.path(), 0, persist::FsyncPolicy::Always);
  ASSERT_TRUE(reopened.ok()) << persist::open_error_text(reopened.error());
  for (const std::string& key : unanswered) {
    auto got = store_get(*reopened.value().store, "main", key);
    ASSERT_TRUE(got.ok()) << key;
    EXPECT_FALSE(*got) << key << " was put but its client was never answered";
  }
}

}  // namespace
}  // namespace zelvane::daemon
