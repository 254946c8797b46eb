// The in-process handler: the `zelvane/session` capability, the server
// description of the session's namespace, and tool outcomes as MCP results.
#include "mcp/memory_server.h"

#include <gtest/gtest.h>

#include <string>

#include "mcp/jsonrpc.h"
#include "tools/session.h"
#include "tools/table.h"
#include "zelvane/store.h"

namespace zelvane::mcp {
namespace {

// The text in own becomes the value of the `zelvane/session` capability and must be valid JSON,
// since Json::parse throws otherwise. An empty own leaves the experimental member out altogether,
// which stands for a client that does not know the capability.
Json init_params(const std::string& own, const std::string& client_name = "clientinfo-name") {
  Json params = Json::parse(R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"version":"1"}})");
  params["clientInfo"]["name"] = client_name;
  if (!own.empty()) params["capabilities"]["experimental"]["zelvane/session"] = Json::parse(own);
  return params;
}

struct Applied {
  std::optional<std::string> client;
  std::string ns;
  std::string id;
};

// Runs one initialize against a fresh session. The namespace and client id are seeded first, so a
// result of "start" or "random-id" shows that the member was absent or refused and the earlier
// value survived.
Applied apply(const std::string& own, const std::string& client_name = "clientinfo-name") {
  auto session = tools::new_tool_session(store_new("main"));
  tools::set_session_namespace(*session, "start");
  tools::set_session_client_id(*session, "random-id");
  apply_session_capability(*session, init_params(own, client_name));
  return {tools::session_client_name(*session), tools::session_namespace(*session),
          tools::session_client_id(*session)};
}

TEST(SessionCapability, MembersAreAppliedOneByOne) {
  std::string long_name(300, 'n');
  std::string long_id(100, 'i');
  std::string wide;
  // Each round adds one two-byte character, giving 128 characters in 256 bytes. The name comes
  // back whole, so the limit of 128 counts characters and not bytes.
  for (int i = 0; i < 128; ++i) wide += "\xC3\xA9";
  // A refused member does not spoil its neighbours or raise an error. The client name is trimmed,
  // and a blank or non-string one falls back to the name in clientInfo. A namespace is not trimmed
  // or repaired: " web" is refused. Overlong names and ids are cut, 300 to 128 and 100 to 64.
  struct Case {
    std::string own;
    std::optional<std::string> client;
    std::string ns;
    std::string id;
  } cases[] = {
      {R"({"client":"  Agent One  ","namespace":"web-app","session":"s-1"})", "Agent One", "web-app", "s-1"},
      {R"({"client":"   "})", "clientinfo-name", "start", "random-id"},
      {R"({"client":5,"namespace":"Web App","session":7})", "clientinfo-name", "start", "random-id"},
      {R"({"namespace":"-web"})", "clientinfo-name", "start", "random-id"},
      {R"({"namespace":" web"})", "clientinfo-name", "start", "random-id"},
      {"{\"client\":\"" + long_name + "\",\"session\":\"" + long_id + "\"}", std::string(128, 'n'), "start",
       std::string(64, 'i')},
      {"{\"client\":\"" + wide + "\"}", wide, "start", "random-id"},
      {"", "clientinfo-name", "start", "random-id"},
  };
  for (const auto& c : cases) {
    Applied a = apply(c.own);
    EXPECT_EQ(a.client, c.client) << c.own;
    EXPECT_EQ(a.ns, c.ns) << c.own;
    EXPECT_EQ(a.id, c.id) << c.own;
  }
  // With no capability and a blank clientInfo name there is nothing left to fall back to, so the
  // session has no client name.
  EXPECT_EQ(apply("", "  ").client, std::nullopt);
}

TEST(MemoryServer, InstructionsNameTheNamespaceTheSessionHasNow) {
  auto rt_owner = platform::Runtime::start(1).value();
  platform::Runtime& rt = *rt_owner;
  auto session = tools::new_tool_session(store_new("main"));
  MemoryServer server(rt, session);
  // The description is built from the session at the time of the call: the same server says
  // `default` here and `shop` once initialize has applied the capability.
  EXPECT_NE(server.server_info().instructions.find("namespace is `default`."), std::string::npos);
  server.initialize(init_params(R"({"namespace":"shop"})"));
  EXPECT_NE(server.server_info().instructions.find("namespace is `shop`."), std::string::npos);
  EXPECT_EQ(server.server_info().protocol_version, "2025-11-25");
  EXPECT_EQ(server.prompt_namespace(), "shop");
}

TEST(MemoryServer, ToolOutcomesBecomeResultsOrRequestErrors) {
  auto rt_owner = platform::Runtime::start(1).value();
  platform::Runtime& rt = *rt_owner;
  MemoryServer server(rt, tools::new_tool_session(store_new("main")));
  // The result has two layers: the outer one tells whether the task ran to its end, the inner one
  // holds either the tool's result or the request error. An unknown tool is therefore an outer
  // success with an inner error.
  auto unknown = rt.block_on(server.call_tool("zelvane_nope", Json::object(), Json::object()));
  ASSERT_TRUE(unknown.ok());
  ASSERT_FALSE(unknown->ok());
  EXPECT_EQ(unknown->error().code, -32602);
  // Calling rfind with position 0 matches at the start alone, so this pins the beginning of the
  // message and leaves the rest of the tool list open.
  EXPECT_EQ(unknown->error().message.rfind("no tool named `zelvane_nope`; available tools: zelvane_put, ", 0), 0u);
  auto answered = rt.block_on(server.call_tool("zelvane_branches", Json::object(), Json::object()));
  ASSERT_TRUE(answered.ok());
  ASSERT_TRUE(answered->ok());
  const Json& result = **answered;
  EXPECT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  // The same value is sent twice, once as structured content and once as its compact text, and the
  // two must agree byte for byte.
  EXPECT_EQ(result["content"][0]["text"], result["structuredContent"].dump());
  EXPECT_TRUE(result["isError"].is_boolean());
}

TEST(MemoryServer, EveryToolButTheTaskBoardsIsServedOnTheCaller) {
  auto rt_owner = platform::Runtime::start(1).value();
  MemoryServer server(*rt_owner, tools::new_tool_session(store_new("main")));
  // Walking the tool table means that a newly added tool is expected to be served on the caller
  // unless this condition is changed with it.
  for (std::string_view name : tools::tool_names())
    EXPECT_EQ(server.serves_on_caller(name), name != "zelvane_task") << name;
}

TEST(ToolResults, TextItemIsTheCompactValue) {
  Json value = Json::parse(R"({"error":"no such branch: x","tool":"zelvane_merge"})");
  // A failed tool is still a result, marked by isError, and not a request error. The whole text is
  // compared, so the order of the members counts too.
  Json result = tool_error_result(value);
  EXPECT_EQ(result.dump(),
            R"({"content":[{"type":"text","text":"{\"error\":\"no such branch: x\",\"tool\":\"zelvane_merge\"}"}],)"
            R"("structuredContent":{"error":"no such branch: x","tool":"zelvane_merge"},"isError":true})");
  EXPECT_EQ(tool_success_result(Json::parse(R"({"a":1})"))["isError"], false);
}

}  // namespace
}  // namespace zelvane::mcp
