// One follow of the event stream against a scripted daemon: the greeting, the
// events split and joined across reads, the count, the texts of failures.
#include "client/event_follow.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "platform/runtime.h"

namespace zelvane::client {
namespace {

using namespace std::chrono_literals;

// There is no Content-Length, so the body lasts until the connection closes and the events can be
// cut at any byte.
const char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n";
// The second client has neither name nor namespace, which the text form must show as "? (?)". Port
// 4 is what the greeting claims, not the port connected to.
const char kGreeting[] = R"({"kind":"hello","port":4,"version":"0.3.0","clients":[{"client":"a","namespace":"n"},{"x":1}]})";
const std::string kEvent =
    R"({"schema":1,"time":"2026-01-01T00:00:00Z","kind":"operation","client_id":"c","client":"cli","namespace":null,"operation":"put","key":"k","branch":"main","ok":true,"error":null,"detail":null})";

// Keeps the printed text and the follow's state along with the outcome, since a follow can print
// events before it fails.
struct Followed {
  Status<std::string> outcome;
  std::string out;
  FollowState state;
};

// Runs one follow until the server closes, the limit is reached or an error ends it. The state is
// passed in and read back afterwards for its count.
Followed follow(uint16_t port, bool json, std::optional<uint64_t> limit) {
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  DaemonClient client(DaemonAddress{port, "tok"});
  Followed f;
  f.state.limit = limit;
  // Collects the output in the order written and reports success, so a follow run through here
  // does not end on a write.
  WriteOutput write = [&f](std::string_view text) -> platform::OsStatus {
    f.out += text;
    return {};
  };
  render::TermStyle style;
  auto task = watch_events_body(client, write, json, "/data", style, f.state);
  auto ran = runtime.block_on(std::move(task));
  // If the coroutine itself did not run through, its error takes the place of the outcome.
  f.outcome = ran ? std::move(ran).value() : Err(ran.error());
  return f;
}

TEST(WatchEvents, JsonLinesAsTheyCameAndTheGreetingUncounted) {
  // Two events in one read, one split over two reads, a blank line and a
  // line that is not JSON in between, and a partial last line.
  testing::FakeServer server({std::string(kHead) + kGreeting + "\n" + kEvent + "\n\nnot json\n" + kEvent + "\n" +
                                  kEvent.substr(0, 20),
                              kEvent.substr(20) + "\n{\"partial"},
                             50ms);
  Followed f = follow(server.port(), true, std::nullopt);
  ASSERT_TRUE(f.outcome.ok()) << f.outcome.error();
  // The blank line, the line that is not JSON and the cut-off tail are all left out, while the
  // event split after 20 bytes is printed whole. Three events are counted; the greeting is printed
  // but not counted.
  EXPECT_EQ(f.out, std::string(kGreeting) + "\n" + kEvent + "\n" + kEvent + "\n" + kEvent + "\n");
  EXPECT_EQ(f.state.seen, 3u);
  // The server fills in the request before it answers, so it is complete once the follow has
  // returned.
  EXPECT_TRUE(server.request().starts_with("GET /events HTTP/1.1\r\n"));
}

TEST(WatchEvents, TheCountEndsTheFollow) {
  // Three events are on offer with a limit of 2. Had the greeting counted, just one event would
  // have been printed.
  testing::FakeServer server({std::string(kHead) + kGreeting + "\n" + kEvent + "\n" + kEvent + "\n" + kEvent + "\n"});
  Followed f = follow(server.port(), true, 2);
  ASSERT_TRUE(f.outcome.ok());
  EXPECT_EQ(f.out, std::string(kGreeting) + "\n" + kEvent + "\n" + kEvent + "\n");
  EXPECT_EQ(f.state.seen, 2u);
}

TEST(WatchEvents, TheGreetingIsAStatusBlockInText) {
  testing::FakeServer server({std::string(kHead) + kGreeting + "\n"});
  Followed f = follow(server.port(), false, std::nullopt);
  ASSERT_TRUE(f.outcome.ok());
  EXPECT_EQ(f.out, "* daemon connected 127.0.0.1:4, version 0.3.0, store /data\n  clients connected: a (n), ? (?)\n");
  render::TermStyle style;
  // A missing port prints as null and a missing version as "?", while an empty client list gets a
  // line of its own.
  EXPECT_EQ(daemon_status_text(ordered_json::parse(R"({"kind":"hello","clients":[]})"), "/d", style),
            "* daemon connected 127.0.0.1:null, version ?, store /d\n  no clients connected yet\n");
}

TEST(WatchEvents, FailuresHaveTheirTexts) {
  {
    testing::FakeServer server({testing::http_answer(401, "no")});
    Followed f = follow(server.port(), true, std::nullopt);
    ASSERT_FALSE(f.outcome.ok());
    EXPECT_EQ(f.outcome.error(), "the daemon answered HTTP 401");
  }
  // Starting a server and destroying it at once yields a port on which it no longer listens.
  uint16_t port;
  { testing::FakeServer gone({}); port = gone.port(); }
  Followed f = follow(port, true, std::nullopt);
  ASSERT_FALSE(f.outcome.ok());
  EXPECT_TRUE(f.outcome.error().starts_with("cannot reach the daemon on port ")) << f.outcome.error();
}

TEST(WatchEvents, AFailedWriteEndsTheFollowWithItsError) {
  testing::FakeServer server({std::string(kHead) + kGreeting + "\n" + kEvent + "\n"});
  // Set up by hand because follow's own write function succeeds each time.
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  DaemonClient client(DaemonAddress{server.port(), "tok"});
  FollowState state;
  WriteOutput write = [](std::string_view) -> platform::OsStatus { return Err(platform::OsError::from_errno(EPIPE)); };
  render::TermStyle style;
  auto task = watch_events_body(client, write, true, "/data", style, state);
  auto ran = runtime.block_on(std::move(task));
  // A failed write ends the follow as a success, and the error is found in the state instead of
  // the outcome.
  ASSERT_TRUE(ran.ok() && ran->ok());
  ASSERT_TRUE(state.write_error.has_value());
  EXPECT_EQ(state.write_error->code, EPIPE);
}

}  // namespace
}  // namespace zelvane::client
