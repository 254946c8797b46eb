// The demo's scripted agents against an in-memory daemon: the names they
// introduce themselves under, what a put carries, how a flagged result reads,
// and the fact report after a read of a changed source.
#include "client/demo_agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_transport.h"
#include "platform/runtime.h"

namespace zelvane::client {
namespace {

using Json = ordered_json;
using testing::FakeTransport;
using testing::message_of;
using testing::result_body;

// "ok <json>" or "error <text>".
std::string shown(const Result<Json, std::string>& r) { return r ? "ok " + r->dump() : "error " + r.error(); }

// Matching ignores case but not spacing: "cLAUDE cODE" becomes "claude-code", while the label with
// two spaces finds no entry and comes back as it was typed.
TEST(ClientMcpName, FollowsTheRegistryAndKeepsOtherLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Claude Code", "claude-code"}, {"cLAUDE cODE", "claude-code"}, {"Codex CLI", "codex-mcp-client"},
      {"Qwen Code", "qwen-"},         {"Cursor", "Cursor"},          {"A", "A"},
      {"Claude  Code", "Claude  Code"},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(client_mcp_name(label), name) << label;

  // Two hand-made registries' worth of edge cases: a client whose one name is just stars yields an
  // empty name, and a client with no names at all falls back to the label as given, "BARE" rather
  // than its display "Bare".
  toml::Client stars;
  stars.display = "Stars";
  stars.mcp_names = {"**"};
  toml::Client none;
  none.display = "Bare";
  EXPECT_EQ(client_mcp_name("stars", {stars, none}), "");
  EXPECT_EQ(client_mcp_name("BARE", {stars, none}), "BARE");
}

// Reads the traffic back out of the transport's log; the accessors build a new list on each use,
// so they can be called at any point after a session.
struct Daemon {
  std::shared_ptr<FakeTransport> transport;
  std::vector<Json> calls() const { return of("tools/call"); }
  // Reports are picked by target and returned as whole requests, since they are posted outside the
  // message endpoint and have no method to select on.
  std::vector<HttpRequest> reports() const {
    std::vector<HttpRequest> out;
    for (const auto& r : transport->requests())
      if (r.target == "/report") out.push_back(r);
    return out;
  }
  // Gives the params of the messages with this method, in the order sent. Bodies that are not JSON
  // objects are skipped. A matching message must have params, because operator[] on a const Json
  // does not add a missing key.
  std::vector<Json> of(std::string_view method) const {
    std::vector<Json> out;
    for (const auto& r : transport->requests()) {
      const Json m = message_of(r);
      if (m.is_object() && m.value("method", "") == method) out.push_back(m["params"]);
    }
    return out;
  }
};

// An in-memory daemon that answers every tool call with `on_call`.
Daemon fake_daemon(std::function<Json(const Json&)> on_call) {
  Daemon d;
  d.transport = std::make_shared<FakeTransport>([on_call](const HttpRequest& request) -> Result<HttpAnswer, HttpError> {
    // Closing a session and reporting facts are answered before the body is looked at, so neither
    // reaches on_call.
    if (request.method == http::verb::delete_ || request.target == "/report") return testing::answer(200, "");
    Json m = message_of(request);
    if (m.value("method", "") == "initialize") return testing::answer(200, result_body(m, Json::object()), "sid");
    // A message without an id is a notification and gets no result, so it has to be turned away
    // before on_call and result_body.
    if (!m.contains("id")) return testing::answer(202, "");
    return testing::answer(200, result_body(m, on_call(m)));
  });
  return d;
}

Endpoint endpoint() {
  Endpoint e;
  e.port = 4000;
  e.token = "tok";
  return e;
}

// Connects as `label`, makes one call and closes; the call's outcome.
Result<Json, std::string> one_call(const Daemon& d, std::string tool, Json args, std::filesystem::path root = {},
                                   std::string label = "Claude Code") {
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  const Endpoint daemon = endpoint();
  const std::string ns = "shop";
  const TransportFactory transport = [t = d.transport](uint16_t) { return t; };
  // The coroutine reaches its inputs through the lambda's reference captures. The lambda therefore
  // stays in a named local, alive in this scope until block_on returns.
  auto task = [&]() -> platform::Task<Result<Json, std::string>> {
    auto agent = co_await agent_connect(daemon, label, ns, root, transport);
    // A failed connect ends here with its own text, before any tool call or close.
    if (!agent) co_return Err(std::move(agent).error());
    auto got = co_await agent_call_tool(*agent, tool, args);
    // The outcome is stored first and returned after the close, so a call that failed still closes
    // its session.
    co_await agent_close(std::move(*agent));
    co_return got;
  };
  auto ran = runtime.block_on(task());
  EXPECT_TRUE(ran.ok());
  return std::move(ran).value();
}

// The label is given in lower case to show that the name sent is the registry's "claude-code" and
// not the label. The introduction itself is the proxy's, and the client's name travels in the
// experimental capability.
TEST(DemoAgent, IntroducesItselfAsTheProxyDoesUnderItsClientsName) {
  Daemon d = fake_daemon([](const Json&) { return testing::tool_result(Json::object()); });
  ASSERT_TRUE(one_call(d, "zelvane_resume", Json::object(), {}, "claude code").ok());
  const Json init = d.of("initialize").at(0);
  EXPECT_EQ(init["clientInfo"]["name"], "zelvane-proxy");
  EXPECT_EQ(init["capabilities"]["experimental"]["zelvane/session"],
            Json({{"namespace", "shop"}, {"client", "claude-code"},
                  {"session", "fake-claude-code-" + std::to_string(::getpid())}}));
  size_t deletes = 0;
  // The comparison adds 0 or 1, which makes this a count of the DELETE requests; one session must
  // send exactly one.
  for (const auto& r : d.transport->requests()) deletes += r.method == http::verb::delete_;
  EXPECT_EQ(deletes, 1u);
}

// Gives a test a project root with one real source file. The process id in the directory name
// keeps parallel test processes apart, and the removal afterwards lets the next test in this
// process reuse the path.
class DemoAgentSources : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::path(::testing::TempDir()) / ("demo-agent-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "src/auth");
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // session hashes it.
    std::ofstream(root / "src/auth/login.rs") << "pub fn login() {}\n";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

TEST_F(DemoAgentSources, OnlyAPutWithCheckedSourcesCarriesTheirHashes) {
  // The names run from f0 to f32, and SetUp creates none of these files.
  Json thirty_three = Json::array();
  for (int i = 0; i < 33; ++i) thirty_three.push_back("f" + std::to_string(i));
  struct Case {
    std::string tool;
    Json sources;
    bool hashed;
  };
  // One unsuitable entry drops the hashes for the whole put: the array holding a good path and the
  // number 1 goes out without any. A bare string, an absolute path and the long list do the same,
  // and a get gets none even for a good path.
  const std::vector<Case> cases = {
      {"zelvane_put", Json::array({"src/auth/login.rs"}), true},
      {"zelvane_put", "src/auth/login.rs", false},
      {"zelvane_put", thirty_three, false},
      {"zelvane_put", Json::array({"/etc/passwd"}), false},
      {"zelvane_put", Json::array({"src/auth/login.rs", 1}), false},
      {"zelvane_get", Json::array({"src/auth/login.rs"}), false},
  };
  for (const Case& c : cases) {
    Daemon d = fake_daemon([](const Json&) { return testing::tool_result(Json::object()); });
    Json args = {{"key", "shop:fact:a"}, {"value", "v"}, {"sources", c.sources}};
    ASSERT_TRUE(one_call(d, c.tool, args, root).ok()) << c.sources;
    const Json sent = d.calls().at(0)["arguments"];
    if (c.hashed) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : sent.items()) keys.push_back(key);
      // ordered_json keeps insertion order, so this also pins that the hashes are appended after
      // the agent's own arguments.
      EXPECT_EQ(keys, (std::vector<std::string>{"key", "value", "sources", "source_hashes"}));
      EXPECT_TRUE(sent["source_hashes"]["src/auth/login.rs"].is_string());
    } else {
      // Comparing all the arguments shows that a call without hashes passes through unchanged, and
      // is still sent.
      EXPECT_EQ(sent, args) << c.tool << " " << c.sources;
    }
  }
}

TEST(DemoAgent, AFlaggedResultFailsWithTheToolAndItsFirstText) {
  auto flagged = [](Json content) { return Json{{"content", std::move(content)}, {"isError", true}}; };
  // The reason is the first text block, so "x" is dropped. Empty content, an image block and
  // content that is a plain string all have no such text and share one fallback. A missing isError
  // counts as success, and a success without structuredContent yields null.
  const std::vector<std::pair<Json, std::string>> cases = {
      {flagged(Json::array({{{"type", "text"}, {"text", "key is empty"}}, {{"type", "text"}, {"text", "x"}}})),
       "error `zelvane_put` failed: key is empty"},
      {flagged(Json::array()), "error `zelvane_put` failed: no reason given"},
      {flagged(Json::array({{{"type", "image"}}})), "error `zelvane_put` failed: no reason given"},
      {flagged("text"), "error `zelvane_put` failed: no reason given"},
      {Json{{"content", Json::array()}, {"isError", false}, {"structuredContent", {{"ok", 1}}}}, R"(ok {"ok":1})"},
      {Json{{"content", Json::array()}}, "ok null"},
  };
  for (const auto& [result, expected] : cases) {
    // The script gets its own copy of the result, which the transport keeps for as long as it
    // needs it.
    Daemon d = fake_daemon([r = result](const Json&) { return r; });
    EXPECT_EQ(shown(one_call(d, "zelvane_put", Json::object())), expected) << result;
  }
}

TEST(DemoAgent, AnErrorReplyOrAFailedConnectIsTheSessionsText) {
  // Built by hand because fake_daemon answers all requests. Here the first request of the connect
  // already fails, and the port 4000 in the expected text comes from endpoint().
  Daemon d;
  d.transport = std::make_shared<FakeTransport>([](const HttpRequest&) -> Result<HttpAnswer, HttpError> {
    return Err(HttpError{HttpError::Kind::Connect, "Connection refused"});
  });
  EXPECT_EQ(shown(one_call(d, "zelvane_resume", Json::object())),
            "error cannot reach the Zelvane daemon at http://127.0.0.1:4000/mcp: Connection refused");
}

// Uses two sessions: the first learns the hash that a put records, the second reads the fact back
// after the file has changed.
TEST_F(DemoAgentSources, AReadOfAChangedSourceReportsTheFactStale) {
  std::string recorded;
  {
    Daemon d = fake_daemon([](const Json&) { return testing::tool_result(Json::object()); });
    Json args = {{"key", "shop:fact:a"}, {"value", "v"}, {"sources", {"src/auth/login.rs"}}};
    ASSERT_TRUE(one_call(d, "zelvane_put", args, root).ok());
    // Converting to a string throws if the put carried no hash, so the test cannot go on with an
    // empty one.
    recorded = d.calls().at(0)["arguments"]["source_hashes"]["src/auth/login.rs"];
  }
  // Opening the stream truncates the file, and the new content no longer matches the recorded
  // hash.
  std::ofstream(root / "src/auth/login.rs") << "pub fn login(otp: &str) {}\n";
  // What the daemon returns for the get: the fact, its sources and the hash from the put. It holds
  // no verdict, so the "fact" member checked below is added on the client's side.
  Json view = {{"key", "shop:fact:a"},
               {"value", "v"},
               {"sources", {"src/auth/login.rs"}},
               {"recorded", {{"src/auth/login.rs", recorded}}}};
  Daemon d = fake_daemon([view](const Json&) { return testing::tool_result(view); });
  // A label other than the default shows that the report carries the registry's name for this
  // client.
  auto got = one_call(d, "zelvane_get", {{"key", "shop:fact:a"}}, root, "Codex CLI");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["fact"], "stale");
  ASSERT_EQ(d.reports().size(), 1u);
  EXPECT_EQ(message_of(d.reports()[0]),
            Json({{"client", "codex-mcp-client"}, {"namespace", "shop"}, {"facts", Json::array({Json::array({"shop:fact:a", "stale"})})}}));
}

}  // namespace
}  // namespace zelvane::client
