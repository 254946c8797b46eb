/*
 * Hands requests straight to McpHttpService::handle, with no socket between, and blocks until each
 * answer is there. An initialize request yields a session id in the Mcp-Session-Id header, which
 * later requests must carry. The service gets its handlers and end callbacks from a factory in the
 * fixture, where `ended` counts the sessions that were closed. The idle limit is 300 ms, and the
 * tests call the sweep themselves, so they decide when idle sessions are dropped.
 */
#include "daemon/mcp_http.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime.h"

namespace zelvane::daemon {
namespace {

using platform::Task;

// A handler whose only tool echoes its arguments, after `sleep_ms` when
// they name it.
class EchoHandler final : public mcp::Handler {
 public:
  mcp::ServerInfo server_info() override { return {}; }
  void initialize(const mcp::Json&) override {}
  void request_client_info(const mcp::Json&) override {}
  std::string prompt_namespace() override { return "default"; }
  Task<Result<mcp::Json, mcp::RpcError>> call_tool(std::string, mcp::Json arguments, mcp::Json) override {
    // This blocks the thread that runs the coroutine rather than suspending it, and the request
    // stays in flight for the whole time.
    if (arguments.contains("sleep_ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(arguments["sleep_ms"].get<int>()));
    co_return mcp::Json{{"content", mcp::Json::array()}, {"structuredContent", arguments}, {"isError", false}};
  }
};

class McpHttp : public ::testing::Test {
 protected:
  McpHttp()
      : service([this] {
          ++opened;
          return McpSessionParts{std::make_shared<EchoHandler>(), [this] { ++ended; }};
        },
                std::chrono::milliseconds(300)) {}

  // Without a session the header is left out altogether, which is a different case from naming an
  // unknown one.
  Response send(http::verb method, std::string body, std::optional<std::string> session = std::nullopt) {
    http::request<http::string_body> req{method, "/mcp", 11};
    req.body() = std::move(body);
    if (session) req.set("Mcp-Session-Id", *session);
    auto res = rt.block_on(service.handle(std::move(req)));
    return std::move(res.value());
  }
  std::string initialize() {
    Response res = send(http::verb::post,
                        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                        R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    // An ASSERT can't be used in a function that returns a value, so a refused initialize is
    // recorded here and the test goes on with whatever id the header held.
    EXPECT_EQ(res.result(), http::status::ok);
    return std::string(res["Mcp-Session-Id"]);
  }

  std::unique_ptr<platform::Runtime> rt_owner = platform::Runtime::start(2).value();
  platform::Runtime& rt = *rt_owner;
  int opened = 0;
  int ended = 0;
  // Declared last and so destroyed first: its callbacks write to the counters above, which must
  // still exist then.
  McpHttpService service;
};

TEST_F(McpHttp, InitializeOpensASessionThatLaterRequestsName) {
  std::string id = initialize();
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(service.session_count(), 1u);
  // A notification has no id and so gets no JSON-RPC answer, just 202 with an empty body.
  Response note = send(http::verb::post, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", id);
  EXPECT_EQ(note.result(), http::status::accepted);
  EXPECT_TRUE(note.body().empty());
  Response call = send(http::verb::post,
                       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zelvane_get","arguments":{"key":"k"}}})",
                       id);
  EXPECT_EQ(call.result(), http::status::ok);
  EXPECT_EQ(call[http::field::content_type], "application/json");
  auto answer = mcp::Json::parse(call.body());
  EXPECT_EQ(answer["id"], 2);
  EXPECT_EQ(call["Mcp-Session-Id"], id);
}

TEST_F(McpHttp, UnknownMissingAndDeletedSessions) {
  const std::string ping = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
  // An id of the right length that was never given out is 404, while a request without any id is
  // 400.
  EXPECT_EQ(send(http::verb::post, ping, std::string(64, 'f')).result(), http::status::not_found);
  EXPECT_EQ(send(http::verb::post, ping).result(), http::status::bad_request);
  std::string id = initialize();
  EXPECT_EQ(send(http::verb::post, ping, id).result(), http::status::ok);
  EXPECT_EQ(send(http::verb::delete_, "", id).result(), http::status::ok);
  // Deleting runs the end callback at once, without a sweep. From then on the id counts as
  // unknown, for a second delete as well.
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(send(http::verb::post, ping, id).result(), http::status::not_found);
  EXPECT_EQ(send(http::verb::delete_, "", id).result(), http::status::not_found);
}

TEST_F(McpHttp, GetIsRefusedAndBadJsonIsAParseError) {
  Response get = send(http::verb::get, "");
  EXPECT_EQ(get.result(), http::status::method_not_allowed);
  EXPECT_EQ(get[http::field::allow], "POST, DELETE");
  Response bad = send(http::verb::post, "{nope");
  EXPECT_EQ(bad.result(), http::status::bad_request);
  // -32700 is the JSON-RPC code for a parse error.
  EXPECT_EQ(mcp::Json::parse(bad.body())["error"]["code"], -32700);
}

TEST_F(McpHttp, AnIdleSessionIsForgottenAndEnded) {
  std::string id = initialize();
  // 400 ms is past the 300 ms limit. The session is refused from then on, though it still counts
  // in the table until the sweep takes it out and runs its end callback.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(send(http::verb::post, R"({"jsonrpc":"2.0","id":4,"method":"ping"})", id).result(),
            http::status::not_found);
  // Requests never sweep; the one-second timer does.
  EXPECT_EQ(service.session_count(), 1u);
  service.forget_idle_sessions();
  EXPECT_EQ(service.session_count(), 0u);
  EXPECT_EQ(ended, 1);
}

TEST_F(McpHttp, ASessionWithARequestInFlightIsNotIdle) {
  std::string id = initialize();
  // One call outlasts the idle limit (300 ms); the sweep meanwhile keeps the
  // session, and the next request, sent at once, finds it.
  std::thread slow([&] {
    // At 700 ms the call runs more than twice the idle limit. It needs its own thread because send
    // blocks until the answer.
    Response call = send(http::verb::post,
                         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"zelvane_get",)"
                         R"("arguments":{"sleep_ms":700}}})",
                         id);
    EXPECT_EQ(call.result(), http::status::ok);
  });
  // 450 ms lies between the idle limit and the end of the call, so this sweep meets a session that
  // is over the limit yet busy.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  service.forget_idle_sessions();
  EXPECT_EQ(service.session_count(), 1u);
  slow.join();
  // Idle time counts from the end of the call. Counted from its start, 700 ms would have passed
  // and this sweep would drop the session.
  service.forget_idle_sessions();
  EXPECT_EQ(send(http::verb::post, R"({"jsonrpc":"2.0","id":6,"method":"ping"})", id).result(), http::status::ok);
  EXPECT_EQ(ended, 0);
}

}  // namespace
}  // namespace zelvane::daemon
