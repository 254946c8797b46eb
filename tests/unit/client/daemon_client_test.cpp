// The daemon request client against a scripted peer: what each answer
// becomes, and the headers it sends.
#include "client/daemon_client.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "platform/runtime.h"

namespace zelvane::client {
namespace {

using testing::FakeServer;
using testing::http_answer;
using namespace std::chrono_literals;

// Sends one request to a scripted local server and checks what the caller gets back: a status with
// JSON, or an error text. ask gives each request its own runtime and client, and folds a failure
// of the runtime and one of the request into a single Result. The server plays raw bytes, with a
// pause between pieces where timing matters, and keeps the request for inspection. The last test
// goes to HttpClient directly, where the time limit ends with the head instead of covering the
// body.
Result<DaemonAnswer, std::string> ask(uint16_t port, std::chrono::milliseconds limit = 5000ms) {
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  DaemonClient client(DaemonAddress{port, "tok"});
  auto task = daemon_request(client, "/cli", ordered_json{{"a", 1}}, limit);
  auto ran = runtime.block_on(std::move(task));
  // There are two layers: block_on can fail by itself, and only then is its text used; otherwise
  // the request's own Result is passed on.
  if (!ran) return Err(ran.error());
  return std::move(ran).value();
}

TEST(DaemonRequest, AnErrorObjectIsAnAnswerNotAFailure) {
  FakeServer server({http_answer(400, R"({"error":"no"})")});
  auto answer = ask(server.port());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 400u);
  EXPECT_EQ(answer->body, ordered_json({{"error", "no"}}));
  const std::string& request = server.request();
  EXPECT_TRUE(request.starts_with("POST /cli HTTP/1.1\r\n"));
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("Authorization: Bearer tok\r\n"), std::string::npos);
  EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  // The blank line directly before the body shows that the body is the compact JSON and nothing
  // follows it.
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":1}"));
}

TEST(DaemonRequest, FailuresHaveTheirTexts) {
  struct Case {
    std::string answer;
    std::string text;
  };
  const std::string long_text(300, 'x');
  // The texts are fragments to be found in the error, so the parser's or system's own wording can
  // vary. 64 MiB is 67108864 bytes; the announced length is one more, and the chunk size 4000001
  // is the same number in hexadecimal. Only two body bytes are sent, so the refusal has to come
  // from the announced size.
  const Case cases[] = {
      {http_answer(401, R"({"error":"x"})"), "the daemon rejected the token; it may have been restarted"},
      {http_answer(200, ""), "the daemon answered HTTP 200 with something that is not JSON ("},
      {http_answer(500, long_text), ": " + std::string(200, 'x')},
      {http_answer(200, "{\"a\":1} x"), "with something that is not JSON"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}", "the answer could not be read: "},
      // Over the 64 MiB cap, by its announced length or by a chunk.
      {"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n{}",
       "the answer could not be read: the answer is larger than 64 MiB; ask for less at once (`--limit`, a narrower "
       "prefix)"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n{}",
       "the answer could not be read: the answer is larger than 64 MiB; ask for less at once (`--limit`, a narrower "
       "prefix)"},
  };
  for (const Case& c : cases) {
    FakeServer server({c.answer});
    auto answer = ask(server.port());
    ASSERT_FALSE(answer.ok()) << c.answer;
    EXPECT_NE(answer.error().find(c.text), std::string::npos) << answer.error();
    // A search for 200 x's would also succeed in an uncut body of 300, so the end of the text is
    // checked as well to prove the cut.
    if (c.answer.find(long_text) != std::string::npos) {
      EXPECT_TRUE(answer.error().ends_with(": " + std::string(200, 'x'))) << answer.error();
    }
  }
}

TEST(DaemonRequest, NothingListeningNamesThePort) {
  uint16_t port;
  { FakeServer closed({}); port = closed.port(); }  // its listener is gone
  auto answer = ask(port);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("cannot reach the daemon on port " + std::to_string(port) + ": "))
      << answer.error();
}

TEST(DaemonRequest, TheLimitCoversTheWholeExchange) {
  {
    FakeServer silent({"", ""}, 1500ms);  // answers nothing until after the limit
    auto answer = ask(silent.port(), 300ms);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "the daemon did not answer in time");
  }
  // A prompt head and a body that comes after the limit: given up.
  {
    // The first piece carries the head and 4 of the 7 announced bytes, and the other 3 follow
    // after 600 ms. At 300 ms the head has arrived but the body is incomplete, so a limit on the
    // head alone would not stop this.
    FakeServer slow({"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\"", ":1}"}, 600ms);
    auto answer = ask(slow.port(), 300ms);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "the daemon did not answer in time");
  }
  // The same body within the limit: read.
  FakeServer slow({"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\"", ":1}"}, 600ms);
  auto answer = ask(slow.port(), 3000ms);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->body, ordered_json({{"a", 1}}));
}

TEST(HttpClient, AHeadLimitLetsASlowBodyFinish) {
  FakeServer slow({"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\"", ":1}"}, 600ms);
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  HttpClient client(slow.port());
  // The same 600 ms pause against a 300 ms limit succeeds here, because the head arrives in time
  // and the limit does not apply to the rest.
  auto ran = runtime.block_on(client.send(HttpRequest{http::verb::post, "/cli", {}, "{}"}, 300ms));
  ASSERT_TRUE(ran.ok() && ran->ok());
  EXPECT_EQ((*ran)->body, "{\"a\":1}");
}

}  // namespace
}  // namespace zelvane::client
