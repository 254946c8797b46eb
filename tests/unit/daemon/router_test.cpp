/*
 * Checks the steps that turn a request head into a decision, first one by one (host, bearer token,
 * target path, query) and then together through route_request. The fixture fills a DaemonShared
 * with a full token of 64 `a`, a read token of 64 `b` and the port. Routing has two side effects
 * that the tests watch: it may stamp the activity clock, and a shutdown request fires the shutdown
 * signal.
 */
#include "daemon/router.h"

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>

namespace zelvane::daemon {
namespace {

// The host strings below spell this port out as 4242; change them together.
constexpr uint16_t kPort = 4242;

using protocol::Route;

// What the router makes of a request: a refusal, or its route.
struct Outcome {
  RouteKind kind;
  // Carries no meaning for a refusal; the table test compares it only when the kind is Routed.
  Route route = Route::kMcp;
};
Outcome refused(RouteKind kind) { return {kind}; }
Outcome routed(Route route) { return {RouteKind::Routed, route}; }

TEST(HostCheck, AcceptsOnlyTheLoopbackNamesWithThePort) {
  struct Case {
    std::optional<std::string> host;
    bool allowed;
  };
  // Letter case and surrounding blanks are ignored, but the port is required and must match, and
  // the IPv6 loopback address is refused. A trailing tab is trimmed while other control bytes
  // refuse the host. The explicit length 15 is the 14 characters of the address and port plus the
  // byte 0x01.
  const Case cases[] = {
      {"127.0.0.1:4242", true},
      {"localhost:4242", true},
      {"LOCALHOST:4242", true},
      {"  127.0.0.1:4242\t", true},
      {std::nullopt, false},
      {"127.0.0.1", false},
      {"127.0.0.1:4243", false},
      {"[::1]:4242", false},
      {"example.com:4242", false},
      {std::string("127.0.0.1:4242\x01", 15), false},
      {"127.0.0.1:4242\x7f", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> host;
    if (c.host) host = *c.host;
    EXPECT_EQ(host_allowed(host, kPort), c.allowed) << (c.host ? *c.host : "(none)");
  }
}

TEST(BearerToken, OnlyTheExactSchemeAndOneSpace) {
  EXPECT_EQ(presented_token("Bearer abc"), "abc");
  EXPECT_EQ(presented_token("Bearer abc "), "abc ");  // kept as sent: it then fails the comparison
  EXPECT_EQ(presented_token("bearer abc"), "");
  // Just one space is taken off after the scheme. The second stays in the token, which then can't
  // equal the real one.
  EXPECT_EQ(presented_token("Bearer  abc"), " abc");
  EXPECT_EQ(presented_token("Bearer"), "");
  // A control byte in the token gives the same empty result as a missing header.
  EXPECT_EQ(presented_token("Bearer \x01"), "");
  EXPECT_EQ(presented_token(std::nullopt), "");
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // A common beginning is not enough: the lengths must agree too.
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(TargetPath, DropsTheQueryAndKeepsEverythingElse) {
  EXPECT_EQ(target_path("/cli?x=1"), "/cli");
  // Trailing slash and letter case are kept, which is why the router finds nothing at "/cli/" or
  // "/CLI".
  EXPECT_EQ(target_path("/cli/"), "/cli/");
  EXPECT_EQ(target_path("/CLI"), "/CLI");
  // For a full URL the scheme and host are cut off, and a path that is then empty becomes "/".
  EXPECT_EQ(target_path("http://127.0.0.1:4242"), "/");
  EXPECT_EQ(target_path("http://127.0.0.1:4242/events?a"), "/events");
  // A host and port without a scheme leave an empty path, which the router sends to the MCP route
  // like "/".
  EXPECT_EQ(target_path("127.0.0.1:4242"), "");
  EXPECT_EQ(target_query("/brain/summary?x=1"), "x=1");
  EXPECT_EQ(target_query("/brain/summary"), std::nullopt);
}

TEST(PercentDecode, PlusHexAndLoneSigns) {
  EXPECT_EQ(percent_decode("hello+world%21"), "hello world!");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // A percent sign without two hex digits after it stays as written, and decoding goes on behind
  // it.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%41%61"), "Aa");
  EXPECT_EQ(percent_decode("%C3%A9"), "\u00e9");
  // UTF-8 is judged on the decoded bytes: C3 A9 together make one letter, while FF alone becomes
  // the replacement character.
  EXPECT_EQ(percent_decode("a%FFb"), "a\ufffdb");
  EXPECT_EQ(percent_decode("a+b"), "a b");
}

TEST(ParseQuery, SplitsDecodesAndLetsTheLaterKeyWin) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(parse_query(std::nullopt), Map{});
  EXPECT_EQ(parse_query(std::string()), Map{});
  // The second `a` overwrites the first, and `b` without an equals sign gets an empty value.
  EXPECT_EQ(parse_query(std::string("a=1&a=2&b")), (Map{{"a", "2"}, {"b", ""}}));
  // Empty pieces between or after the ampersands are skipped. A piece with an equals sign but no
  // name is kept, under the empty key, as the last case shows.
  EXPECT_EQ(parse_query(std::string("a=1&&b=2&")), (Map{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(parse_query(std::string("q=hello+world%21")), (Map{{"q", "hello world!"}}));
  EXPECT_EQ(parse_query(std::string("=v&q=100%")), (Map{{"", "v"}, {"q", "100%"}}));
}

class RouteRequestTest : public ::testing::Test {
 protected:
  RouteRequestTest() {
    shared.token = std::string(64, 'a');
    shared.read_token = std::string(64, 'b');
    shared.port = kPort;
    shared.activity = std::make_shared<ActivityClock>();
    shared.shutdown = std::make_shared<platform::ShutdownSignal>();
  }

  // `token` is the bare token; the scheme and its space are added here. A case with a leading
  // space in its token therefore sends two spaces.
  RouteDecision route(http::verb method, std::string target, std::optional<std::string> token,
                      std::string host = "127.0.0.1:4242") {
    http::request_header<> head;
    head.method(method);
    head.target(target);
    head.set(http::field::host, host);
    if (token) head.set(http::field::authorization, "Bearer " + *token);
    return route_request(shared, head);
  }
  // A clock that began a minute ago: any stamp stores far more than 0.
  static std::shared_ptr<ActivityClock> old_clock() {
    return std::make_shared<ActivityClock>(std::chrono::steady_clock::now() - std::chrono::minutes(1));
  }
  // An unstamped clock reads 0. A stamp on a clock that is a minute old reads about 60,000, so the
  // two can't be confused, as they could on a clock started just now.
  bool stamped() const { return shared.activity->last_activity_ms() != 0; }

  DaemonShared shared;
};

TEST_F(RouteRequestTest, KindsInTheRoutersOrder) {
  const std::string full(64, 'a');
  const std::string read(64, 'b');
  struct Case {
    http::verb method;
    std::string target;
    std::optional<std::string> token;
    std::string host;
    Outcome outcome;
    bool stamps;
  };
  // A wrong host is refused even with the full token. The brain page needs no token, its API takes
  // either one, and a wrong token is answered like a missing one. The method plays no part here:
  // GET on "/cli" is routed and turned down later, by answer_from_head. The clock is stamped only
  // for the full token, and then even when the path is not found, but not for the brain routes or
  // "/events".
  const Case cases[] = {
      {http::verb::post, "/cli", full, "[::1]:4242", refused(RouteKind::BadHost), false},
      {http::verb::get, "/brain", std::nullopt, "127.0.0.1:4242", routed(Route::kBrainPage), false},
      {http::verb::post, "/brain/app.js", std::nullopt, "127.0.0.1:4242", routed(Route::kBrainPage), false},
      {http::verb::get, "/brain/summary", std::nullopt, "127.0.0.1:4242", refused(RouteKind::MissingToken), false},
      {http::verb::get, "/brain/summary", read, "127.0.0.1:4242", routed(Route::kBrainApi), false},
      {http::verb::get, "/brain/", full, "127.0.0.1:4242", routed(Route::kBrainApi), false},
      {http::verb::post, "/cli", std::nullopt, "127.0.0.1:4242", refused(RouteKind::MissingToken), false},
      {http::verb::post, "/cli", read, "127.0.0.1:4242", refused(RouteKind::ReadOnlyToken), false},
      {http::verb::post, "/cli", full + "a", "127.0.0.1:4242", refused(RouteKind::MissingToken), false},
      {http::verb::post, "/cli", " " + full, "127.0.0.1:4242", refused(RouteKind::MissingToken), false},
      {http::verb::post, "/cli?x=1", full, "127.0.0.1:4242", routed(Route::kCli), true},
      {http::verb::get, "/cli", full, "127.0.0.1:4242", routed(Route::kCli), true},
      {http::verb::post, "/cli/", full, "127.0.0.1:4242", refused(RouteKind::NotFound), true},
      {http::verb::post, "/CLI", full, "127.0.0.1:4242", refused(RouteKind::NotFound), true},
      {http::verb::post, "/mcp/", full, "127.0.0.1:4242", refused(RouteKind::NotFound), true},
      {http::verb::get, "/mcp?x=1", full, "127.0.0.1:4242", routed(Route::kMcp), true},
      {http::verb::post, "127.0.0.1:4242", full, "127.0.0.1:4242", routed(Route::kMcp), true},
      {http::verb::post, "/", full, "localhost:4242", routed(Route::kMcp), true},
      {http::verb::post, "/mcp", full, "127.0.0.1:4242", routed(Route::kMcp), true},
      {http::verb::post, "/mcp", read, "127.0.0.1:4242", refused(RouteKind::ReadOnlyToken), false},
      {http::verb::get, "/events", read, "127.0.0.1:4242", routed(Route::kEvents), false},
      {http::verb::get, "/events", full, "127.0.0.1:4242", routed(Route::kEvents), false},
      {http::verb::post, "/report", full, "127.0.0.1:4242", routed(Route::kReport), true},
      {http::verb::get, "/autopilot", full, "127.0.0.1:4242", routed(Route::kAutopilot), true},
  };
  for (const Case& c : cases) {
    // A new clock for each case, or the stamp of an earlier one would still show.
    shared.activity = old_clock();
    RouteDecision d = route(c.method, c.target, c.token, c.host);
    EXPECT_EQ(d.kind, c.outcome.kind) << c.target;
    if (d.kind == RouteKind::Routed) {
      EXPECT_EQ(d.route, c.outcome.route) << c.target;
    }
    EXPECT_EQ(stamped(), c.stamps) << c.target;
  }
  EXPECT_FALSE(shared.shutdown->fired());
}

TEST_F(RouteRequestTest, ShutdownFiresOnlyWithTheFullToken) {
  // The read token is turned away before the signal is touched.
  EXPECT_EQ(route(http::verb::get, "/shutdown", std::string(64, 'b')).kind, RouteKind::ReadOnlyToken);
  EXPECT_FALSE(shared.shutdown->fired());
  // Routing alone fires the signal; no handler runs in this test.
  const RouteDecision stopping = route(http::verb::get, "/shutdown", std::string(64, 'a'));
  EXPECT_EQ(stopping.kind, RouteKind::Routed);
  EXPECT_EQ(stopping.route, protocol::Route::kShutdown);
  EXPECT_TRUE(shared.shutdown->fired());
}

}  // namespace
}  // namespace zelvane::daemon
