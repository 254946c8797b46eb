// `zelvane call`'s one-shot session against an in-memory daemon: the session
// is closed exactly once on every way out, and a done carries only an
// acceptance run here.
#include "client/one_shot.h"

#include <gtest/gtest.h>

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

// Keeps the transport so that a test can count closes and inspect calls after the session has
// ended.
struct Outcome {
  std::shared_ptr<FakeTransport> transport;
  Result<Json, std::string> outcome = Err(std::string());
  // A session is closed with an HTTP DELETE, so the number of those requests is the number of
  // closes.
  size_t deletes() const {
    size_t n = 0;
    for (const auto& r : transport->requests()) n += r.method == http::verb::delete_;
    return n;
  }
  // Yields the params of the tool calls in sending order; a DELETE or a handshake message does not
  // match and is passed over.
  std::vector<Json> calls() const {
    std::vector<Json> out;
    for (const auto& r : transport->requests()) {
      const Json m = message_of(r);
      if (m.is_object() && m.value("method", "") == "tools/call") out.push_back(m["params"]);
    }
    return out;
  }
};

// Runs one call through a scripted daemon that handles the handshake itself. on_call sees the
// remaining requests and returns the complete HTTP answer, which lets a test reply with a JSON-RPC
// error as well as a tool result.
Outcome run(std::string tool, Json args, std::function<Result<HttpAnswer, HttpError>(const Json&)> on_call,
        std::filesystem::path root = {}) {
  Outcome out;
  out.transport = std::make_shared<FakeTransport>([on_call](const HttpRequest& request) -> Result<HttpAnswer, HttpError> {
    if (request.method == http::verb::delete_) return testing::answer(200, "");
    Json m = message_of(request);
    if (m.value("method", "") == "initialize") return testing::answer(200, result_body(m, Json::object()), "sid");
    if (!m.contains("id")) return testing::answer(202, "");
    return on_call(m);
  });
  // The call borrows the cache by pointer, so the cache is a local here that outlives block_on.
  upkeep::SourceHashCache cache;
  OneShotCall call;
  call.tool = std::move(tool);
  call.arguments = std::move(args);
  call.endpoint.port = 4000;
  call.endpoint.token = "tok";
  call.ns = "web";
  call.project_root = std::move(root);
  call.hash_cache = &cache;
  call.transport = [t = out.transport](uint16_t) { return t; };
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  auto ran = runtime.block_on(call_via_daemon(std::move(call)));
  EXPECT_TRUE(ran.ok());
  out.outcome = std::move(ran).value();
  return out;
}

Result<HttpAnswer, HttpError> tool(const Json& m, Json content, bool is_error = false) {
  return testing::answer(200, result_body(m, testing::tool_result(std::move(content), is_error)));
}

TEST(CallViaDaemon, ClosesTheSessionOnceOnEveryWayOut) {
  // The caller gets the bare structured content, not the tool result around it.
  Outcome ok = run("zelvane_get", {{"key", "k"}}, [](const Json& m) { return tool(m, {{"value", "v"}}); });
  ASSERT_TRUE(ok.outcome.ok());
  EXPECT_EQ(*ok.outcome, Json({{"value", "v"}}));
  EXPECT_EQ(ok.deletes(), 1u);

  // For a flagged result the caller's error is the "error" member of its content.
  Outcome flagged = run("zelvane_get", {{"key", ""}}, [](const Json& m) { return tool(m, {{"error", "key is empty"}}, true); });
  EXPECT_EQ(flagged.outcome.error(), "key is empty");
  EXPECT_EQ(flagged.deletes(), 1u);

  // An error member that is not a string, here the number 3, gives the general text.
  Outcome unnamed = run("zelvane_get", {}, [](const Json& m) { return tool(m, {{"error", 3}}, true); });
  EXPECT_EQ(unnamed.outcome.error(), "the tool reported an error");

  // Here the tool gives no result at all: the reply is a JSON-RPC error under HTTP 200, and its
  // message becomes the caller's text. The session still has to be closed.
  Outcome reported = run("zelvane_nope", {}, [](const Json& m) {
    return testing::answer(200, json_compact_text(Json{{"id", m["id"]}, {"error", {{"code", -32602}, {"message", "no tool"}}}}));
  });
  EXPECT_EQ(reported.outcome.error(), "no tool");
  EXPECT_EQ(reported.deletes(), 1u);
}

TEST(CallViaDaemon, ARefusedAcceptanceClosesAndEndsTheRun) {
  const auto root = std::filesystem::temp_directory_path() / ("zelvane-oneshot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  // The local plan knows just the task "other", while the daemon's t1 below comes with a command
  // of its own. That command is not in this plan, so the done is refused.
  std::ofstream(root / "zelvane-plan.toml") << "[[task]]\nid = \"other\"\ntitle = \"x\"\n";
  // The agent sends an acceptance itself, to show that it is not passed on. The stored task
  // arrives as JSON inside a string.
  Outcome refused = run("zelvane_task", {{"action", "done"}, {"id", "t1"}, {"acceptance", nullptr}}, [](const Json& m) {
    return tool(m, {{"value", R"({"id":"t1","accept":"touch pwned"})"}});
  }, root);
  ASSERT_FALSE(refused.outcome.ok());
  // The refusal has to quote the command, so the user can see what was not run.
  EXPECT_NE(refused.outcome.error().find("touch pwned"), std::string::npos) << refused.outcome.error();
  EXPECT_EQ(refused.deletes(), 1u);
  // Only the lookup went out, and without the agent's own acceptance.
  ASSERT_EQ(refused.calls().size(), 1u);
  // The key is built from the namespace and the id: "web" and "t1" give "web:task:t1".
  EXPECT_EQ(json_compact_text(refused.calls()[0]), R"({"name":"zelvane_get","arguments":{"key":"web:task:t1"}})");
  // The command would have created this file, so its absence shows that nothing was run in the
  // project root.
  EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
  std::filesystem::remove_all(root);
}

TEST(CallViaDaemon, AFailedOpenClosesNothing) {
  // Cannot go through run, whose script accepts the handshake. This daemon answers 401 to
  // everything, so the open fails on its first request.
  Outcome refused;
  refused.transport = std::make_shared<FakeTransport>([](const HttpRequest&) -> Result<HttpAnswer, HttpError> {
    return testing::answer(401, "");
  });
  OneShotCall call;
  call.tool = "zelvane_get";
  call.arguments = Json::object();
  call.endpoint.port = 4000;
  call.endpoint.token = "tok";
  upkeep::SourceHashCache cache;
  call.hash_cache = &cache;
  call.transport = [t = refused.transport](uint16_t) { return t; };
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  auto ran = runtime.block_on(call_via_daemon(std::move(call)));
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->error(),
            "the Zelvane daemon answered unexpectedly: the daemon rejected our token; it may have been restarted");
  // No session was opened, so there is none to close and no DELETE may go out.
  EXPECT_EQ(refused.deletes(), 0u);
}

}  // namespace
}  // namespace zelvane::client
