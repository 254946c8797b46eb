// The client side of an MCP session with the daemon: how answers are read
// (plain JSON and event streams), what each status becomes, and what the
// opening, the requests and the close send.
#include "client/daemon_session.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "fake_transport.h"
#include "platform/runtime.h"

namespace zelvane::client {
namespace {

using testing::FakeTransport;
using testing::header_of;
using testing::message_of;
using testing::result_body;
using Json = ordered_json;

// Checks the client side of a daemon session, from reading a raw body up to opening and closing a
// session. parse_daemon_answer is tested directly on bodies; the other tests run requests through
// a FakeTransport, whose script makes each answer and which records what was sent. answer_text
// turns a result or an error into one string so that tables can hold both. A session carries two
// pieces of state between requests: the id the daemon gave it, and a counter for message ids.
// Opening sends initialize and then a notification, and closing sends a DELETE only when an id is
// held.
std::string answer_text(const Result<ordered_json, DaemonError>& r) {
  return r ? json_compact_text(*r) : "error: " + fmt_daemon_error(r.error());
}

TEST(ParseDaemonAnswer, EventStreamsAndPlainJson) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Each wanted text is a prefix, which leaves room for the parser's own detail after the fixed
  // words. A body that opens with a brace is read as plain JSON, so `{"a":1} x` is a parse error,
  // while `[1]` counts as neither kind. Field names are case-sensitive: `Data:` does not make an
  // event stream.
  const Case cases[] = {
      {"  \n{\"id\":7,\"result\":1}\n", R"({"id":7,"result":1})"},
      {"event: message\ndata: {\"id\":7,\"result\":1}\n\n", R"({"id":7,"result":1})"},
      {"event: message\r\ndata:{\"id\":7,\"result\":2}\r\n\r\n", R"({"id":7,"result":2})"},
      // A blank priming event, then the answer.
      {"data:   \n\ndata: {\"id\":7,\"result\":3}\n\n", R"({"id":7,"result":3})"},
      // A notification before the answer is skipped; so is an answer to another id.
      {"data: {\"method\":\"notifications/progress\"}\n\ndata: {\"id\":6,\"result\":0}\n\n"
       "data: {\"id\":7,\"result\":4}\n\n",
       R"({"id":7,"result":4})"},
      // A message split over two data lines is one payload.
      {"data: {\"id\":7,\ndata: \"result\":5}\n\n", R"({"id":7,"result":5})"},
      {"Data: {\"id\":7,\"result\":1}\n", "error: the Zelvane daemon answered unexpectedly: the answer was neither JSON "
                                          "nor an event stream: Data: {\"id\":7,\"result\":1}\n"},
      {"", "error: the Zelvane daemon answered unexpectedly: the answer was neither JSON nor an event stream: "},
      {"[1]", "error: the Zelvane daemon answered unexpectedly: the answer was neither JSON nor an event stream: [1]"},
      {"data: {nope\n\n", "error: the Zelvane daemon answered unexpectedly: an event-stream payload did not parse: "},
      {"data: {\"method\":\"x\"}\n\n", "error: the Zelvane daemon answered unexpectedly: no result in "},
      {"{\"a\":1} x", "error: the Zelvane daemon answered unexpectedly: the answer did not parse: "},
  };
  for (const Case& c : cases) {
    // The id asked for is 7, so in a stream the payload with id 6 is passed over although it has a
    // result.
    std::string got = answer_text(parse_daemon_answer(c.body, 7));
    EXPECT_TRUE(got.starts_with(c.want)) << "body: " << c.body << "\ngot: " << got;
  }
}

// One session on a scripted transport, with a runtime to drive it. Members are built in the order
// of their declaration: the runtime owner must precede the reference to it, and the transport must
// precede the session that receives it. Destruction runs the other way, so the session goes before
// the runtime.
struct Exchange {
  std::unique_ptr<platform::Runtime> runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<DaemonSession> session;
  explicit Exchange(FakeTransport::Script script)
      : transport(std::make_shared<FakeTransport>(std::move(script))),
        session(std::make_shared<DaemonSession>(4000, "tok", transport)) {}

  // Sends a tool call with empty params and strips the runtime's layer, leaving the session's own
  // result or error for the test.
  Result<ordered_json, DaemonError> request() {
    auto ran = runtime.block_on(session_request(*session, "tools/call", Json::object()));
    EXPECT_TRUE(ran.ok());
    return std::move(ran).value();
  }
};

TEST(SessionRequest, StatusesAndReportedErrors) {
  struct Case {
    unsigned status;
    std::string body;
    // Whether the session has an id before the request. A 404 means a forgotten session only if
    // there was one to forget; without an id it is an ordinary HTTP failure.
    bool held_id;
    std::string want;
  };
  // Any of these bodies may lack an id, as plain JSON is not matched by id here. Status 299 passes
  // as a success and fails only on its body. An error wins over a result beside it, an error that
  // is not an object gets a general text, and a null result is still a result.
  const Case cases[] = {
      {404, "gone", true, "error: the Zelvane daemon has forgotten this session"},
      {404, "gone", false, "error: the Zelvane daemon answered unexpectedly: HTTP 404 Not Found: gone"},
      {401, "whatever", true,
       "error: the Zelvane daemon answered unexpectedly: the daemon rejected our token; it may have been restarted"},
      {500, "boom", true, "error: the Zelvane daemon answered unexpectedly: HTTP 500 Internal Server Error: boom"},
      {299, "x", true, "error: the Zelvane daemon answered unexpectedly: the answer was neither JSON"},
      {200, R"({"error":{"code":-32602,"message":"bad"},"result":1})", true, "error: bad"},
      {200, R"({"error":"x"})", true, "error: the daemon reported an error"},
      {200, R"({"result":null})", true, "null"},
      {200, R"({"id":1})", true, R"(error: the Zelvane daemon answered unexpectedly: no result in {"id":1})"},
  };
  for (const Case& c : cases) {
    Exchange ex([&](const HttpRequest&) { return Result<HttpAnswer, HttpError>(testing::answer(c.status, c.body)); });
    if (c.held_id) ex.session->set_session_id("s1");
    auto got = ex.request();
    EXPECT_TRUE(answer_text(got).starts_with(c.want)) << c.status << " " << c.body << ": " << answer_text(got);
    // The flag lets a caller recognise a refused token without comparing the message text.
    if (!got && c.status == 401) {
      EXPECT_TRUE(got.error().token_rejected);
    }
  }
  // A code that is not a whole number, here 1.5, becomes 0 and is not rounded. An empty message is
  // kept as it is, unlike a missing one, which gets the general text.
  Exchange coded([](const HttpRequest&) {
    return Result<HttpAnswer, HttpError>(testing::answer(200, R"({"error":{"code":1.5,"message":""}})"));
  });
  auto reported = coded.request();
  ASSERT_FALSE(reported.ok());
  EXPECT_EQ(reported.error().kind, DaemonError::Kind::Reported);
  EXPECT_EQ(reported.error().code, 0);
  EXPECT_EQ(reported.error().text, "");
}

TEST(SessionRequest, TransportFailuresSayWhetherTheRequestLeft) {
  const std::string unanswered = "the Zelvane daemon at http://127.0.0.1:4000/mcp was sent the call but gave no answer (";
  const std::string look = "); it may have carried the call out, so look (a `zelvane_get` of what it was to write, or the "
                           "task list) before calling again";
  struct Case {
    HttpError::Kind kind;
    bool not_sent;
    std::string display;
  };
  // not_sent tells a caller whether repeating the call is harmless. After a failed connect or send
  // the daemon did not get the call; after a timeout or a broken read it may have acted on it, so
  // the text asks the user to look first. An answer that is too large also means the call was
  // sent, but the advice there is to ask for less.
  const Case cases[] = {
      {HttpError::Kind::Connect, true, "cannot reach the Zelvane daemon at http://127.0.0.1:4000/mcp: refused"},
      {HttpError::Kind::Send, true, "cannot reach the Zelvane daemon at http://127.0.0.1:4000/mcp: refused"},
      {HttpError::Kind::Timeout, false, unanswered + "it did not answer in time" + look},
      {HttpError::Kind::Read, false, unanswered + "the answer could not be read: refused" + look},
      {HttpError::Kind::TooLarge, false,
       "the Zelvane daemon answered unexpectedly: refused; ask for less at once (a smaller `limit`, a narrower "
       "`prefix`)"},
  };
  for (const Case& c : cases) {
    Exchange ex([&](const HttpRequest&) { return Result<HttpAnswer, HttpError>(Err(HttpError{c.kind, "refused"})); });
    auto got = ex.request();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().not_sent, c.not_sent);
    EXPECT_EQ(fmt_daemon_error(got.error()), c.display);
  }
}

TEST(SessionRequest, AnyAnswerMayReplaceTheSessionIdButOnlyWithVisibleText) {
  // Both answers are failures with status 500, which shows that the id is taken before the status
  // is judged. The byte 0x80 in the second lies outside visible ASCII, so that id is dropped and
  // `new` stays.
  std::vector<HttpAnswer> answers = {testing::answer(500, "x", "new"), testing::answer(500, "x", "bad\x80id")};
  size_t next = 0;
  // The script has exactly two answers, one for each request below; a third request would index
  // past the end.
  Exchange ex([&](const HttpRequest&) { return Result<HttpAnswer, HttpError>(answers[next++]); });
  ex.session->set_session_id("old");
  (void)ex.request();
  EXPECT_EQ(ex.session->session_id(), "new");
  (void)ex.request();
  EXPECT_EQ(ex.session->session_id(), "new");
}

TEST(ConnectDaemonSession, OpensWithInitializeThenTheNotification) {
  std::shared_ptr<FakeTransport> transport;
  // The factory also stores the transport in the test's variable, since connect_daemon_session
  // asks for it itself and the test has no other way to see the requests.
  auto factory = [&](uint16_t) {
    transport = std::make_shared<FakeTransport>([](const HttpRequest& request) {
      Json message = message_of(request);
      // A message with an id expects a result and gets one, along with the session id `sid`. The
      // notification has no id and gets an empty 202.
      if (message.contains("id")) return Result<HttpAnswer, HttpError>(testing::answer(200, result_body(message, Json::object()), "sid"));
      return Result<HttpAnswer, HttpError>(testing::answer(202, ""));
    });
    return transport;
  };
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  Endpoint endpoint;
  endpoint.port = 4000;
  endpoint.token = "tok";
  auto opened = runtime.block_on(connect_daemon_session(endpoint, ConnectRequest{"web", "claude", "p1"}, factory));
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(opened->ok());
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 2u);
  Json init = message_of(requests[0]);
  EXPECT_EQ(init["id"], 1);
  // The whole text is compared, so the order of the keys counts; ordered_json keeps them as
  // inserted.
  EXPECT_EQ(json_compact_text(init["params"]),
            R"({"protocolVersion":"2025-06-18","capabilities":{"experimental":{"zelvane/session":)"
            R"({"namespace":"web","client":"claude","session":"p1"}}},"clientInfo":{"name":"zelvane-proxy","version":")" +
                std::string(kZelvaneVersion) + R"("}})");
  std::vector<std::string> names;
  for (const auto& header : requests[0].headers) names.push_back(header.first);
  // The first request has no Mcp-Session-Id because the daemon has not given one yet; the
  // notification after it must carry `sid`.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Accept", "Authorization", "MCP-Protocol-Version"}));
  EXPECT_EQ(header_of(requests[0], "Authorization"), "Bearer tok");
  Json note = message_of(requests[1]);
  EXPECT_FALSE(note.contains("id"));
  EXPECT_EQ(note["method"], "notifications/initialized");
  EXPECT_EQ(header_of(requests[1], "Mcp-Session-Id"), "sid");

  // The first tool call is request 2; the close is one DELETE with the id.
  DaemonSession& session = ***opened;
  (void)runtime.block_on(call_daemon_tool(session, Json{{"name", "zelvane_get"}}));
  (void)runtime.block_on(close_daemon_session(session));
  const auto after = transport->requests();
  ASSERT_EQ(after.size(), 4u);
  // Initialize used id 1 and the notification used none, so the first tool call gets 2.
  EXPECT_EQ(message_of(after[2])["id"], 2);
  EXPECT_EQ(after[3].method, http::verb::delete_);
  EXPECT_EQ(after[3].body, "");
  names.clear();
  for (const auto& header : after[3].headers) names.push_back(header.first);
  // The DELETE has no body, so it carries neither Content-Type nor Accept, but it must name the
  // session it ends.
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Mcp-Session-Id", "MCP-Protocol-Version"}));
}

TEST(ConnectDaemonSession, EndpointWithoutPortOrToken) {
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  auto opened = runtime.block_on(connect_daemon_session(Endpoint{}, ConnectRequest{"web", {}, {}}));
  ASSERT_TRUE(opened.ok());
  ASSERT_FALSE(opened->ok());
  // Port and token are both missing; the port is checked first, so it is the one named.
  EXPECT_EQ(fmt_daemon_error(opened->error()), "the Zelvane daemon answered unexpectedly: the endpoint file names no port");
}

TEST(CloseDaemonSession, WithoutAnIdNothingIsSent) {
  Exchange ex([](const HttpRequest&) { return Result<HttpAnswer, HttpError>(testing::answer(200, "")); });
  (void)ex.runtime.block_on(close_daemon_session(*ex.session));
  // A DELETE identifies its session by the id, so without one there is nothing to ask the daemon
  // to close.
  EXPECT_TRUE(ex.transport->requests().empty());
}

}  // namespace
}  // namespace zelvane::client
