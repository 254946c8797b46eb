// The proxy's rules around the daemon, against an in-memory daemon: when a
// call is sent a second time, the one shared session, the lease keeper's
// interval, and what the forwarding adds to a call and to its answer.
#include "client/proxy_forward.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "client/proxy_state.h"
#include "fake_transport.h"
#include "platform/runtime.h"

namespace zelvane::client {
namespace {

using testing::FakeTransport;
using testing::message_of;
using testing::result_body;
using Json = ordered_json;
using Reply = std::function<Result<HttpAnswer, HttpError>(const Json& message, int connect)>;

// Opens sessions over one scripted daemon; `reply` sees each message and the
// number of the connect whose session carried it (1, 2, ...).
struct FakeConnector final : DaemonConnector {
  // Counts its connects and gives each session a transport of its own that remembers its number,
  // so a script can fail the first session and serve the second. The transports call back into the
  // connector, which must therefore outlive the sessions it opens.
  explicit FakeConnector(Reply r) : reply(std::move(r)) {}
  Task<Result<std::shared_ptr<DaemonSession>, std::string>> connect(ConnectRequest request) override {
    // Counted before the failure check, so a refused connect counts as an attempt too.
    const int number = ++connects;
    last_request = request;
    if (fail_connects) co_return Err(std::string("no daemon here"));
    auto transport = std::make_shared<FakeTransport>([this, number](const HttpRequest& http) {
      {
        // Sessions may send from several threads. The lock covers just the log and is released
        // before reply runs, so a script is not called with it held.
        std::lock_guard lock(mu);
        seen.push_back(message_of(http));
      }
      return reply(message_of(http), number);
    });
    // The port carries the number of the connect: the first session is on 4001, which is the port
    // the expected error texts name.
    auto session = std::make_shared<DaemonSession>(uint16_t(4000 + number), "tok", transport);
    session->set_session_id("s" + std::to_string(number));  // as an opened session holds one
    co_return session;
  }
  // Stands for the check whether another daemon has taken over since the session was opened; the
  // test fixes the answer in advance.
  Task<bool> endpoint_changed(const DaemonSession&) override { co_return changed; }

  // Returns a copy made under the lock, so the caller can walk it while calls are still coming in.
  std::vector<Json> calls() {
    std::lock_guard lock(mu);
    return seen;
  }

  Reply reply;
  std::atomic<int> connects{0};
  bool fail_connects = false;
  bool changed = false;
  ConnectRequest last_request;
  std::mutex mu;
  std::vector<Json> seen;
};

// Answers a message with an unflagged tool result that echoes the message's id.
Result<HttpAnswer, HttpError> ok_tool(const Json& message, Json content) {
  return testing::answer(200, result_body(message, testing::tool_result(std::move(content))));
}

// A proxy session with fresh shared parts, so no daemon session, branch or lease carries over
// between cases. The order of the members matters: the reference needs the owner before it, and
// since members are destroyed in reverse, the session and the connector go before the runtime they
// use.
struct Proxy {
  std::unique_ptr<platform::Runtime> runtime_owner = platform::Runtime::start(2).value();
  platform::Runtime& runtime = *runtime_owner;
  std::shared_ptr<FakeConnector> connector;
  ProxySession proxy;
  explicit Proxy(Reply reply, std::filesystem::path root = {}) : connector(std::make_shared<FakeConnector>(std::move(reply))) {
    proxy.ns = "web";
    proxy.session_id = "p1";
    proxy.project_root = std::move(root);
    proxy.daemon_slot = std::make_shared<DaemonSlot>();
    proxy.connector = connector;
    proxy.client_name = std::make_shared<ClientName>();
    proxy.hash_cache = std::make_shared<upkeep::SourceHashCache>();
    proxy.lease_keys = std::make_shared<LeaseKeys>();
    proxy.agent_branch = std::make_shared<AgentBranch>();
    proxy.git_state = std::make_shared<GitState>();
    proxy.runtime = &runtime;
  }
  // Takes the path below the forwarding: the call goes to the daemon as given, and a failure comes
  // back as an RPC error with its code.
  Result<Json, mcp::RpcError> call(Json call) {
    auto ran = runtime.block_on(supervise_daemon_call(proxy, std::move(call)));
    EXPECT_TRUE(ran.ok());
    return std::move(ran).value();
  }
  // Takes the full path of an agent's tool call. The params are built from a copy of the arguments
  // first, because the arguments are moved away in the next statement.
  Result<Json, mcp::RpcError> forward(std::string name, Json args) {
    Json params = {{"name", name}, {"arguments", args}};
    auto ran = runtime.block_on(forward_tool_call(proxy, name, std::move(args), std::move(params)));
    EXPECT_TRUE(ran.ok()) << ran.error();
    return std::move(ran).value();
  }
};

bool is_initialize(const Json& m) { return m.value("method", "") == "initialize"; }
// In JSON-RPC a message without an id expects no reply, so the scripts answer it with a bare 202.
bool is_notification(const Json& m) { return !m.contains("id"); }

TEST(SuperviseDaemonCall, SendsAgainOnlyWhenTheCallCertainlyDidNotRun) {
  // first is the reply to the tool call on the first session, and connects is how many sessions
  // must have been opened by the end: 2 means the call was sent again.
  struct Case {
    std::string name;
    Result<HttpAnswer, HttpError> first;
    bool endpoint_changed;
    int connects;
    std::string outcome;
  };
  // A refused connection, a forgotten session (404) and a 401 from a replaced daemon all mean the
  // call did not run, so it is repeated. After a timeout or a broken answer it may have run, and a
  // repeat could do the work twice, so the agent is told to look first. A 401 from the same daemon
  // would just recur. An error the daemon reports itself keeps its own code, -32602.
  const Case cases[] = {
      {"refused", Err(HttpError{HttpError::Kind::Connect, "refused"}), false, 2, "ok"},
      {"forgotten", testing::answer(404, "gone"), false, 2, "ok"},
      {"replaced daemon", testing::answer(401, ""), true, 2, "ok"},
      {"same daemon, 401", testing::answer(401, ""), false, 1,
       "-32603 the Zelvane daemon answered unexpectedly: the daemon rejected our token; it may have been restarted"},
      {"silence", Err(HttpError{HttpError::Kind::Timeout, "t"}), false, 1,
       "-32603 the Zelvane daemon at http://127.0.0.1:4001/mcp was sent the call but gave no answer (it did not "
       "answer in time); it may have carried the call out, so look (a `zelvane_get` of what it was to write, or the "
       "task list) before calling again"},
      {"broken answer", Err(HttpError{HttpError::Kind::Read, "eof"}), false, 1,
       "-32603 the Zelvane daemon at http://127.0.0.1:4001/mcp was sent the call but gave no answer (the answer could "
       "not be read: eof); it may have carried the call out, so look (a `zelvane_get` of what it was to write, or the "
       "task list) before calling again"},
      {"reported", testing::answer(200, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"no tool"}})"),
       false, 1, "-32602 no tool"},
  };
  for (const Case& c : cases) {
    Proxy p([&](const Json& m, int connect) -> Result<HttpAnswer, HttpError> {
      if (is_notification(m)) return testing::answer(202, "");
      if (is_initialize(m)) return testing::answer(200, result_body(m, Json::object()), "s" + std::to_string(connect));
      // The handshake has already succeeded at this point, so the case's reply hits the tool call
      // alone. The second session answers well, which is why the repeated cases end in "ok".
      if (connect == 1) return c.first;
      return ok_tool(m, {{"ok", true}});
    });
    // Set before the call, because it is consulted while the 401 is being handled.
    p.connector->changed = c.endpoint_changed;
    auto got = p.call({{"name", "zelvane_get"}, {"arguments", {{"key", "k"}}}});
    std::string outcome = got ? "ok" : std::to_string(got.error().code) + " " + got.error().message;
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(p.connector->connects.load(), c.connects) << c.name;
  }
}

TEST(SuperviseDaemonCall, FailuresOfTheConnectAndOfTheSecondSend) {
  // The connect fails before a transport exists, so this script is not reached and its 500 does
  // not show in the text.
  Proxy none([](const Json&, int) -> Result<HttpAnswer, HttpError> { return testing::answer(500, ""); });
  none.connector->fail_connects = true;
  auto got = none.call({{"name", "zelvane_get"}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "the Zelvane daemon could not be started: no daemon here. Run `zelvane doctor` to "
                                 "see the state of the data directory.");
  Proxy twice([](const Json& m, int connect) -> Result<HttpAnswer, HttpError> {
    if (is_notification(m)) return testing::answer(202, "");
    if (is_initialize(m)) return testing::answer(200, result_body(m, Json::object()), "s");
    if (connect == 1) return Err(HttpError{HttpError::Kind::Connect, "refused"});
    // An error reported on the second send is wrapped: the code turns from -32602 into -32603 and
    // the message "nope" ends up at the end of the text. On a first send the same kind of error
    // passes through with its code.
    return testing::answer(200, R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"nope"}})");
  });
  got = twice.call({{"name", "zelvane_get"}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, -32603);
  EXPECT_EQ(got.error().message, "the Zelvane daemon stopped, was restarted, and still could not be reached: nope");
}

// The agent forks "experiment"; the daemon is then lost. The new session is
// switched to "experiment" before the call goes out again, and when that
// branch is gone the call is not sent at all.
TEST(SuperviseDaemonCall, ANewSessionIsOnTheAgentsBranchOrTheCallIsNotSent) {
  for (bool branch_exists : {true, false}) {
    Proxy p([&](const Json& m, int connect) -> Result<HttpAnswer, HttpError> {
      if (is_notification(m)) return testing::answer(202, "");
      if (is_initialize(m)) return testing::answer(200, result_body(m, Json::object()), "s" + std::to_string(connect));
      const std::string tool = m["params"]["name"];
      // The fork is answered before the refusal below, so the first session gets as far as having
      // a branch and is lost at the put that follows.
      if (tool == "zelvane_fork") return ok_tool(m, {{"name", "experiment"}, {"current_branch", "experiment"}});
      if (connect == 1) return Err(HttpError{HttpError::Kind::Connect, "refused"});
      // The missing branch is a flagged tool result, not a transport failure, so the proxy has to
      // look into the answer to notice it.
      if (tool == "zelvane_checkout" && !branch_exists)
        return testing::answer(200, result_body(m, testing::tool_result({{"error", "no such branch"}}, true)));
      // A checkout reports the branch it was asked for, so the proxy can see that the switch took
      // effect.
      const std::string now = tool == "zelvane_checkout" ? m["params"]["arguments"]["name"] : "experiment";
      return ok_tool(m, {{"current_branch", now}});
    });
    ASSERT_TRUE(p.call({{"name", "zelvane_fork"}, {"arguments", {{"name", "experiment"}}}}).ok());
    auto put = p.call({{"name", "zelvane_put"}, {"arguments", {{"key", "k"}, {"value", "v"}}}});
    std::vector<std::string> on_second;
    // Collects the tool calls of both sessions in the order sent. The put therefore appears once
    // for the refused send and, if the branch exists, again after the checkout.
    for (const Json& m : p.connector->calls())
      if (m.value("method", "") == "tools/call") on_second.push_back(m["params"]["name"]);
    if (branch_exists) {
      ASSERT_TRUE(put.ok()) << put.error().message;
      EXPECT_EQ(on_second, (std::vector<std::string>{"zelvane_fork", "zelvane_put", "zelvane_checkout", "zelvane_put"}));
    } else {
      ASSERT_FALSE(put.ok());
      EXPECT_EQ(put.error().code, -32603);
      // The expected text comes from the same function the proxy's code offers, so the branch name
      // is looked for separately below.
      EXPECT_EQ(put.error().message, lost_branch_text("experiment"));
      EXPECT_NE(put.error().message.find("`experiment`"), std::string::npos);
      // The list ends at the checkout: the put must not land on whatever branch the new session
      // starts on.
      EXPECT_EQ(on_second, (std::vector<std::string>{"zelvane_fork", "zelvane_put", "zelvane_checkout"}));
      // Told once: the next call goes out on the new session's branch.
      EXPECT_TRUE(p.call({{"name", "zelvane_get"}, {"arguments", {{"key", "k"}}}}).ok());
    }
  }
}

// Takes the session by value, so the coroutine holds its own copy for as long as it runs. The
// copies still share one daemon slot through its pointer, which is what the test below relies on.
platform::Task<bool> succeeds(ProxySession proxy) {
  Json call = Json::object();
  call["name"] = "zelvane_get";
  auto result = co_await supervise_daemon_call(std::move(proxy), std::move(call));
  co_return result.ok();
}

TEST(DaemonSession, ConcurrentFirstCallsOpenOneSession) {
  Proxy p([](const Json& m, int) -> Result<HttpAnswer, HttpError> {
    if (is_notification(m)) return testing::answer(202, "");
    if (is_initialize(m)) return testing::answer(200, result_body(m, Json::object()), "s");
    return ok_tool(m, Json::object());
  });
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 10; ++i) {
    // Starts the call and returns at once with a future, so the ten calls can overlap while no
    // session is open yet.
    calls.push_back(boost::asio::co_spawn(p.runtime.io(), succeeds(p.proxy), boost::asio::use_future));
  }
  // Waiting for all ten first means that the number of connects is final when it is read.
  for (auto& call : calls) EXPECT_TRUE(call.get());
  EXPECT_EQ(p.connector->connects.load(), 1);
}

TEST(LeaseKeeperInterval, HalfTheLeaseWithinBounds) {
  using std::chrono::milliseconds;
  // The lease is in seconds and the interval in milliseconds: 300 s is 300000 ms, and half of that
  // is 150000. A lease of 1 gives 500, and 0 is raised to the lower bound of 250 so the keeper
  // does not spin.
  EXPECT_EQ(lease_keeper_interval(300), milliseconds(150000));
  EXPECT_EQ(lease_keeper_interval(1), milliseconds(500));
  EXPECT_EQ(lease_keeper_interval(0), milliseconds(250));
  // The largest lease saturates rather than wrapping to a short interval.
  EXPECT_GT(lease_keeper_interval(UINT64_MAX), std::chrono::hours(24 * 365 * 100));
  // UINT64_MAX / 1000 is the largest number of seconds that still fits 64 bits as milliseconds. A
  // longer lease must not come out with a shorter interval.
  EXPECT_GE(lease_keeper_interval(UINT64_MAX), lease_keeper_interval(UINT64_MAX / 1000));
}

// The daemon's view of the forwarded calls: every tools/call's parameters.
std::vector<Json> tool_calls(FakeConnector& connector) {
  std::vector<Json> out;
  for (const Json& m : connector.calls())
    if (m.value("method", "") == "tools/call") out.push_back(m["params"]);
  return out;
}

// Builds a script that accepts the handshake on any session and lets content answer the tool
// calls. The function is captured by copy, since the parameter is gone when the script runs.
Reply tools_reply(std::function<Json(const Json& params)> content) {
  return [content](const Json& m, int) -> Result<HttpAnswer, HttpError> {
    if (is_notification(m)) return testing::answer(202, "");
    if (is_initialize(m)) return testing::answer(200, result_body(m, Json::object()), "s");
    return ok_tool(m, content(m["params"]));
  };
}

TEST(ForwardToolCall, APutCarriesTheHashesOfItsSources) {
  const auto root = std::filesystem::temp_directory_path() / ("zelvane-forward-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "src");
  std::ofstream(root / "src" / "a.txt") << "hello";
  Proxy p(tools_reply([](const Json&) { return Json{{"ok", true}}; }), root);
  // Both spellings name the same file, so one hash is expected, under the path with forward
  // slashes. The agent's own source_hashes, the number 1, must be replaced by it.
  ASSERT_TRUE(p.forward("zelvane_put", {{"key", "k"}, {"sources", {"src\\a.txt", "src/a.txt"}}, {"source_hashes", 1}}).ok());
  // The path leads out of the project root, so nothing is hashed, but the put is still sent.
  ASSERT_TRUE(p.forward("zelvane_put", {{"key", "k"}, {"sources", {"../out"}}}).ok());
  const auto calls = tool_calls(*p.connector);
  ASSERT_EQ(calls.size(), 2u);
  const Json& hashes = calls[0]["arguments"]["source_hashes"];
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_TRUE(hashes["src/a.txt"].is_string());
  // The sources themselves travel as the agent wrote them, backslash and duplicate included.
  EXPECT_EQ(calls[0]["arguments"]["sources"], Json({"src\\a.txt", "src/a.txt"}));
  EXPECT_FALSE(calls[1]["arguments"].contains("source_hashes"));
  std::filesystem::remove_all(root);
}

TEST(ForwardToolCall, ADoneCarriesOnlyAnAcceptanceRunHere) {
  // The task has no acceptance command: one lookup, and the agent's own
  // "acceptance" does not travel.
  Proxy p(tools_reply([](const Json& params) {
    // The lookup before the done finds a task without an "accept" member, so there is no command
    // to run.
    if (params["name"] == "zelvane_get") return Json{{"value", R"({"id":"t1","status":"claimed"})"}};
    return Json{{"status", "done"}};
  }));
  auto got = p.forward("zelvane_task", {{"action", "done"}, {"id", "t1"}, {"branch", "b"},
                                        {"acceptance", {{"exit_code", 0}}}});
  ASSERT_TRUE(got.ok());
  const auto calls = tool_calls(*p.connector);
  ASSERT_EQ(calls.size(), 2u);
  // The lookup carries the done's branch, so the task is read from the same branch that the done
  // will change.
  EXPECT_EQ(json_compact_text(calls[0]), R"({"name":"zelvane_get","arguments":{"key":"web:task:t1","branch":"b"}})");
  // The agent claimed an exit code of 0; the done goes out without that claim, as no command was
  // run here.
  EXPECT_FALSE(calls[1]["arguments"].contains("acceptance"));
}

// The lookup is the first thing to need a daemon, so its failed connect already decides the
// answer.
TEST(ForwardToolCall, ADoneWhoseLookupFailsIsAnsweredWithoutBeingSent) {
  Proxy p(tools_reply([](const Json&) { return Json::object(); }));
  p.connector->fail_connects = true;
  auto got = p.forward("zelvane_task", {{"action", "done"}, {"id", "t1"}});
  // The forwarding turns the failure into a flagged tool result, so the RPC layer sees a success.
  // Directly through supervise_daemon_call the same failure is an RPC error.
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["isError"], true);
  EXPECT_TRUE((*got)["structuredContent"]["error"].get<std::string>().starts_with(
      "the Zelvane daemon could not be started: "));
  EXPECT_EQ((*got)["structuredContent"]["tool"], "zelvane_task");
}

TEST(ForwardToolCall, AClaimStartsOneKeeperAndAnswersPassThrough) {
  Proxy p(tools_reply([](const Json& params) {
    // The claim's answer names the key to keep and a lease so long that the keeper's first renewal
    // falls far beyond the end of the test.
    if (params["arguments"]["action"] == "claim")
      return Json{{"claimed", true}, {"key", "web:task:t1"}, {"lease_seconds", UINT64_MAX}};
    return Json{{"renewed", true}};
  }));
  auto first = p.forward("zelvane_task", {{"action", "claim"}, {"id", "t1"}});
  // Claims the same task again while its key is already being kept.
  auto second = p.forward("zelvane_task", {{"action", "claim"}, {"id", "t1"}});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)["structuredContent"]["claimed"], true);
  // Keepers work on the runtime's threads, so the set is read under its lock. The lock is declared
  // after p and is thus released before p is torn down.
  std::lock_guard lock(p.proxy.lease_keys->mu);
  // After two claims the set holds the one key, in the form namespace, "task" and id.
  EXPECT_EQ(p.proxy.lease_keys->keys, std::set<std::string>{"web:task:t1"});
}

// The daemon's result {"odd":1} has no content, so it becomes the structured content of a new tool
// result, with its compact JSON as the text block and isError set to false. The agent thus gets
// the same shape as for any other answer.
TEST(ForwardToolCall, AnAnswerThatIsNoToolResultIsWrapped) {
  Proxy p([](const Json& m, int) -> Result<HttpAnswer, HttpError> {
    if (is_notification(m)) return testing::answer(202, "");
    if (is_initialize(m)) return testing::answer(200, result_body(m, Json::object()), "s");
    return testing::answer(200, result_body(m, Json{{"odd", 1}}));
  });
  auto got = p.forward("zelvane_get", {{"key", "k"}});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["structuredContent"], Json({{"odd", 1}}));
  EXPECT_EQ((*got)["isError"], false);
  EXPECT_EQ((*got)["content"][0]["text"], R"({"odd":1})");
}

}  // namespace
}  // namespace zelvane::client
