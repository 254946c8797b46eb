// The command line's daemon client over an in-memory transport: what it sends
// for a route, and what the answers become, with no socket opened.
#include "client/daemon_client.h"

#include <gtest/gtest.h>

#include "fake_transport.h"
#include "platform/runtime.h"

namespace zelvane::client {
namespace {

using testing::FakeTransport;
using namespace std::chrono_literals;

// Keeps the transport beside the client's answer, so a test can check both what was sent and what
// came back. The answer starts as an error until ask fills it in.
struct Asked {
  std::shared_ptr<FakeTransport> transport;
  Result<DaemonAnswer, std::string> answer = Err(std::string());
};

// Runs one daemon_request to its end, with the fixed arguments {"a":1} and a limit of 5000 ms; the
// script decides the reply.
Asked ask(protocol::Route route, FakeTransport::Script script) {
  Asked out;
  out.transport = std::make_shared<FakeTransport>(std::move(script));
  auto runtime = platform::Runtime::start(1).value();
  // The factory ignores the port and hands out the transport that Asked also holds, so its
  // requests can still be read once the client is gone.
  DaemonClient client(DaemonAddress{4000, "tok"}, [t = out.transport](uint16_t) { return t; });
  auto ran = runtime->block_on(daemon_request(client, route, ordered_json{{"a", 1}}, 5000ms));
  // There are two layers of result: the outer one says whether the coroutine ran, the inner one is
  // the daemon's answer or the client's error text.
  EXPECT_TRUE(ran.ok());
  out.answer = std::move(ran).value();
  return out;
}

TEST(DaemonClientTransport, ARequestNamesItsRouteAndTheTokenAndLimitsTheWholeExchange) {
  Asked asked = ask(protocol::Route::kReport,
                    [](const HttpRequest&) -> Result<HttpAnswer, HttpError> { return testing::answer(200, "{\"recorded\":1}"); });
  ASSERT_TRUE(asked.answer.ok()) << asked.answer.error();
  EXPECT_EQ(asked.answer->body, ordered_json({{"recorded", 1}}));
  const auto requests = asked.transport->requests();
  // This has to stop the test on a mismatch, because requests[0] is read next.
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& sent = requests[0];
  EXPECT_EQ(sent.method, http::verb::post);
  EXPECT_EQ(sent.target, "/report");
  EXPECT_EQ(sent.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"},
                                                                            {"Authorization", "Bearer tok"}}));
  EXPECT_EQ(sent.body, R"({"a":1})");
  EXPECT_EQ(sent.scope, LimitScope::kWhole);
  EXPECT_FALSE(sent.close);
}

TEST(DaemonClientTransport, FailuresBecomeTheClientsTexts) {
  // The text is compared as a prefix, so the HTTP 500 case can stop at the open parenthesis and
  // leave the detail after it unpinned.
  struct Case {
    Result<HttpAnswer, HttpError> reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {testing::answer(401, "no"), "the daemon rejected the token; it may have been restarted"},
      {testing::answer(500, "oops"), "the daemon answered HTTP 500 with something that is not JSON ("},
      {Err(HttpError{HttpError::Kind::Connect, "refused"}), "cannot reach the daemon on port 4000: refused"},
      {Err(HttpError{HttpError::Kind::Timeout, "late"}), "the daemon did not answer in time"},
  };
  for (const Case& c : cases) {
    // The script may hold c by reference because ask blocks until the request is over.
    Asked asked = ask(protocol::Route::kCli, [&](const HttpRequest&) { return c.reply; });
    ASSERT_FALSE(asked.answer.ok());
    EXPECT_TRUE(asked.answer.error().starts_with(c.text)) << asked.answer.error();
  }
}

}  // namespace
}  // namespace zelvane::client
