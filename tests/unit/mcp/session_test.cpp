// The message layer: reading messages, version negotiation, the `_meta`
// checks, routing and the handshake's order, against a recording handler.
#include "mcp/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/version.h"
#include "mcp/jsonrpc.h"
#include "mcp/protocol.h"
#include "mcp/server_info.h"

namespace zelvane::mcp {
namespace {

// Stands in for the real handler and records what the session passes on. Its namespace shows up in
// the instructions and in rendered prompts, so a test can tell from an answer which handler state
// was read, and when.
class FakeHandler : public Handler {
 public:
  ServerInfo server_info() override { return ServerInfo{std::string(kDefaultProtocolVersion), "instructions " + ns}; }
  void initialize(const Json& params) override {
    ++initialized;
    // The client's name doubles as the namespace, which makes the effect of initialize visible in
    // a later description. Without a name the old namespace stays.
    if (params.contains("clientInfo")) ns = params["clientInfo"].value("name", ns);
  }
  void request_client_info(const Json& info) override { client_infos.push_back(info); }
  std::string prompt_namespace() override { return ns; }
  platform::Task<Result<Json, RpcError>> call_tool(std::string name, Json arguments, Json) override {
    // This one name gives the tests a request error from the handler; other names echo the name
    // and arguments they were called with.
    if (name == "missing") co_return Err(RpcError(ErrorCode::kInvalidParams, "no tool named `missing`"));
    // The tool member is set before arguments, and tests compare the dumped text, so this order
    // matters.
    Json result = Json::object();
    result["tool"] = name;
    result["arguments"] = arguments;
    co_return result;
  }
  std::string ns = "shop";
  int initialized = 0;
  std::vector<Json> client_infos;
};

Json parse(const std::string& text) { return Json::parse(text); }

// Members are initialised in the order they are declared: rt refers into rt_owner, and session
// takes the handler, so both must come after what they use.
struct Fixture {
  std::unique_ptr<platform::Runtime> rt_owner = platform::Runtime::start(1).value();
  platform::Runtime& rt = *rt_owner;
  std::shared_ptr<FakeHandler> handler = std::make_shared<FakeHandler>();
  Session session{handler};

  // The answer to one message line, or null when there is none.
  Json answer(const std::string& line) {
    auto message = parse_message(line);
    // A line that cannot be read does not reach the session; its answer is built from the id and
    // error that parse_message could recover.
    if (!message.ok()) return error_answer(message.error().id, message.error().error);
    auto out = rt.block_on(session.handle(std::move(*message)));
    EXPECT_TRUE(out.ok());
    // A failed task and a message without an answer both give null here, but the failure has
    // already been reported by the expectation above.
    return out.ok() && *out ? **out : Json(nullptr);
  }
};

// The params text is pasted in unquoted, so it must be JSON in itself. The id is written as a
// number.
std::string request(const std::string& method, const std::string& params = "{}", int id = 1) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
         "}";
}

// This is a bare object member without outer braces, so that it can be joined with other
// parameters; callers add the braces. The last brace in the text closes `_meta`.
const std::string kStatelessMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"},)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

TEST(JsonRpc, UnreadableTextsAreAnsweredWithTheirCode) {
  // Text that is not valid JSON, which includes cut-off text and bad UTF-8, gets -32700; JSON that
  // is no valid message gets -32600, a batch array among them. The id is echoed when it could be
  // read as a string or number, and is null otherwise: 7 comes back, [1] does not.
  struct Case {
    std::string line;
    int code;
    Json id;
  } cases[] = {
      {"not json", -32700, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\"", -32700, nullptr},
      {"\"\xC3\x28\"", -32700, nullptr},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", -32600, nullptr},
      {"42", -32600, nullptr},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", -32600, 7},
      {R"({"jsonrpc":"2.0","id":7,"method":5})", -32600, 7},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", -32600, nullptr},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":[1]})", -32600, "a"},
      {R"({"jsonrpc":"2.0","id":3})", -32600, 3},
  };
  for (const auto& c : cases) {
    auto m = parse_message(c.line);
    ASSERT_FALSE(m.ok()) << c.line;
    EXPECT_EQ(m.error().error.code, c.code) << c.line;
    EXPECT_EQ(m.error().id, c.id) << c.line;
  }
}

// The members decide the kind: a method with an id is a request, a method without one is a
// notification, and an id with a result and no method is a reply. Params left out are read as
// null, not as an empty object.
TEST(JsonRpc, MessagesAreReadByTheirShape) {
  auto request = parse_message(R"({"jsonrpc":"2.0","id":"x","method":"tools/list"})");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(std::get<Request>(*request).id, "x");
  EXPECT_TRUE(std::get<Request>(*request).params.is_null());
  auto note = parse_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(std::get<Notification>(*note).method, "notifications/initialized");
  auto reply = parse_message(R"({"jsonrpc":"2.0","id":4,"result":{}})");
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(std::holds_alternative<Reply>(*reply));
}

TEST(Protocol, InitializeSettlesOnAVersionWithAHandshake) {
  // A version that has a handshake is answered with itself. Anything else, be it unknown, null or
  // a number, settles on 2025-11-25 without an error. That includes 2026-07-28, which is supported
  // but works through `_meta` and not through initialize.
  struct Case {
    Json asked;
    std::string answered;
  } cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"2030-01-01", "2025-11-25"},
      {"latest", "2025-11-25"},     {nullptr, "2025-11-25"},      {5, "2025-11-25"},
  };
  for (const auto& c : cases) EXPECT_EQ(negotiate_protocol_version(c.asked), c.answered) << c.asked.dump();
}

TEST(Protocol, RequestMetaChecks) {
  // A version that is no string counts as malformed (-32602), while a string that is not supported
  // has its own code (-32022); initialize is accepted in both situations. Naming 2026-07-28 makes
  // the client capabilities required, whereas the client info may be left out but must be well
  // formed when present. Discovery needs these fields even if no version is named. Faulty fields
  // are listed together in one message.
  struct Case {
    std::string method;
    std::string params;
    int code;  // 0: accepted
    std::string message;
  } cases[] = {
      {"tools/list", "{}", 0, ""},
      {"tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}})", 0, ""},
      {"tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}})", -32022,
       "Unsupported protocol version"},
      {"initialize", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}})", 0, ""},
      {"tools/call", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}})", -32602,
       "request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion"},
      {"initialize", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":null}})", 0, ""},
      {"tools/list", "{" + kStatelessMeta + "}", 0, ""},
      {"tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})", -32602,
       "request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"},
      {"server/discover", "{}", -32602,
       "request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, "
       "io.modelcontextprotocol/clientCapabilities"},
      {"server/discover",
       R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":3,)"
       R"("io.modelcontextprotocol/clientCapabilities":[]}})",
       -32602,
       "request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientInfo, "
       "io.modelcontextprotocol/clientCapabilities"},
  };
  for (const auto& c : cases) {
    auto checked = check_request_meta(c.method, parse(c.params));
    if (c.code == 0) {
      EXPECT_TRUE(checked.ok()) << c.params;
      // An accepted case has no error to look at, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.params;
    EXPECT_EQ(checked.error().code, c.code) << c.params;
    EXPECT_EQ(checked.error().message, c.message) << c.params;
  }
  // The refusal carries data a client can use to choose again: the version it asked for and the
  // supported ones, oldest first, with the stateless revision among them.
  auto refused = check_request_meta("ping", parse(R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"9"}})"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().data.dump(),
            R"({"requested":"9","supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]})");
}

TEST(Session, InitializeAnswersTheDescriptionWithTheNegotiatedVersion) {
  Fixture f;
  // The instructions end in "web", the name sent in this very request, so the handler's initialize
  // has to run before its description is read.
  Json answer = f.answer(request("initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                               R"("clientInfo":{"name":"web","version":"1"}})"));
  EXPECT_EQ(answer["id"], 1);
  Json expected = parse(R"({"protocolVersion":"2025-06-18","capabilities":{"prompts":{},"tools":{}},)"
                        R"("serverInfo":{"name":"zelvane","title":"Zelvane \u2014 branchable agent memory",)"
                        R"("version":")" + std::string(kZelvaneVersion) + R"("},"instructions":"instructions web"})");
  // The handler describes itself with kDefaultProtocolVersion, yet the answer must carry
  // 2025-06-18, the version agreed with this client.
  EXPECT_EQ(answer["result"].dump(), expected.dump());
  EXPECT_EQ(f.session.negotiated_version(), "2025-06-18");
}

TEST(Session, MethodsLeftToTheLibrary) {
  Fixture f;
  // The resource lists are answered as empty although the description offers prompts and tools
  // alone, while reading a resource is an unknown method. For such methods the error message is
  // simply the method's name.
  struct Case {
    std::string method;
    std::string answer;  // the result's or error's JSON
  } cases[] = {
      {"ping", R"({"result":{}})"},
      {"completion/complete", R"({"result":{"completion":{"values":[]}}})"},
      {"resources/list", R"({"result":{"resources":[]}})"},
      {"resources/templates/list", R"({"result":{"resourceTemplates":[]}})"},
      {"logging/setLevel", R"({"error":{"code":-32601,"message":"logging/setLevel"}})"},
      {"resources/read", R"({"error":{"code":-32601,"message":"resources/read"}})"},
      {"tasks/get", R"({"error":{"code":-32601,"message":"tasks/get"}})"},
      {"my/own", R"({"error":{"code":-32601,"message":"my/own"}})"},
  };
  for (const auto& c : cases) {
    Json answer = f.answer(request(c.method));
    // With the envelope removed, what remains is a single result or error member that can be
    // compared as text.
    answer.erase("jsonrpc");
    answer.erase("id");
    EXPECT_EQ(answer.dump(), c.answer) << c.method;
  }
}

TEST(Session, ToolCallsGetAnEmptyObjectWithoutArgumentsAndRefuseBadParams) {
  Fixture f;
  Json answer = f.answer(request("tools/call", R"({"name":"zelvane_get"})"));
  // Arguments that were left out reach the handler as an empty object, so a tool does not have to
  // deal with null.
  EXPECT_EQ(answer["result"].dump(), R"({"tool":"zelvane_get","arguments":{}})");
  // The same code comes from two places: here the handler itself refuses the tool, while the next
  // two requests have no name or an array as arguments, so their params are at fault.
  EXPECT_EQ(f.answer(request("tools/call", R"({"name":"missing","arguments":{}})"))["error"]["code"], -32602);
  EXPECT_EQ(f.answer(request("tools/call", R"({"arguments":{}})"))["error"]["code"], -32602);
  EXPECT_EQ(f.answer(request("tools/call", R"({"name":"zelvane_get","arguments":[1]})"))["error"]["code"], -32602);
}

TEST(Session, ToolsListHoldsTheSixteenToolsInTableOrder) {
  Fixture f;
  // The cursor means nothing to this list: the full set of tools comes back at once, and so no
  // nextCursor is given either.
  Json tools = f.answer(request("tools/list", R"({"cursor":"x"})"))["result"]["tools"];
  ASSERT_EQ(tools.size(), 16u);
  EXPECT_EQ(tools.front()["name"], "zelvane_put");
  EXPECT_EQ(tools.back()["name"], "zelvane_diff");
  for (const auto& t : tools) {
    std::vector<std::string> keys;
    // The keys are collected in the order they are stored, so the comparison covers their sequence
    // and also catches an extra member.
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "title", "description", "inputSchema"}));
  }
  EXPECT_FALSE(f.answer(request("tools/list"))["result"].contains("nextCursor"));
}

TEST(Session, PromptsAreListedAndRenderedForTheHandlersNamespace) {
  Fixture f;
  Json prompts = f.answer(request("prompts/list"))["result"]["prompts"];
  ASSERT_EQ(prompts.size(), 5u);
  // No initialize has been sent, so the handler still has its first namespace, "shop", and the
  // rendered prompt must use it in its key pattern.
  Json got = f.answer(request("prompts/get", R"({"name":"handoff"})"));
  std::string text = got["result"]["messages"][0]["content"]["text"];
  EXPECT_NE(text.find("`shop:decision:<topic>`"), std::string::npos);
  // Prompt names are matched with their case: `Resume` is refused although `resume` exists, and
  // the message lists the names that would work.
  Json unknown = f.answer(request("prompts/get", R"({"name":"Resume"})"));
  EXPECT_EQ(unknown["error"]["code"], -32602);
  EXPECT_EQ(unknown["error"]["message"],
            "there is no prompt `Resume`; the prompts are: resume, handoff, review-decisions, tidy-memory, next-task");
}

// The same ping without `_meta` is answered with an empty result; it is the revision named in the
// request that takes the method away.
TEST(Session, PingUnderTheStatelessRevisionIsNotAMethod) {
  Fixture f;
  Json answer = f.answer(request("ping", "{" + kStatelessMeta + "}"));
  EXPECT_EQ(answer["error"]["code"], -32601);
}

TEST(Session, DiscoveryAnswersFromTheSnapshotWhenOneIsSet) {
  Fixture f;
  // Until a snapshot is set, discovery asks the handler on the spot, hence "shop".
  Json live = f.answer(request("server/discover", "{" + kStatelessMeta + "}"))["result"];
  EXPECT_EQ(live["instructions"], "instructions shop");
  EXPECT_EQ(live["supportedVersions"].size(), 5u);
  f.session.answer_discovery_from(ServerInfo{std::string(kDefaultProtocolVersion), "at the start"});
  // Changing the namespace after the snapshot proves that the handler is no longer asked: a live
  // description would now end in "other".
  f.handler->ns = "other";
  EXPECT_EQ(f.answer(request("server/discover", "{" + kStatelessMeta + "}"))["result"]["instructions"],
            "at the start");
}

// The members a result gets besides its own, in order.
std::vector<std::string> added_members(const Json& result, const Json& own) {
  std::vector<std::string> added;
  // Only keys are compared, not values, and they are gathered in the order of the result, so the
  // expected lists fix the sequence of the added members as well.
  for (auto it = result.begin(); it != result.end(); ++it)
    if (!own.contains(it.key())) added.push_back(it.key());
  return added;
}

TEST(Session, ResultsUnderTheStatelessRevisionCarryTheirTypeAndCachingHints) {
  const std::string older = R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}})";
  const std::vector<std::string> typed = {"resultType"};
  const std::vector<std::string> cached = {"resultType", "ttlMs", "cacheScope"};
  // Results that describe the server get a caching hint next to their type, while those of a call,
  // a rendered prompt or a completion get the type alone. Discovery is private with a time of 0;
  // the other cached lists are public with 3600000.
  struct Case {
    std::string method;
    // A text that is not empty must end in a comma, because the `_meta` member is pasted straight
    // after it.
    std::string extra;  // more parameters
    std::vector<std::string> added;
    uint64_t ttl;
    std::string scope;
  } cases[] = {
      {"server/discover", "", cached, 0, "private"},
      {"tools/list", "", cached, 3600000, "public"},
      {"prompts/list", "", cached, 3600000, "public"},
      {"resources/list", "", cached, 3600000, "public"},
      {"resources/templates/list", "", cached, 3600000, "public"},
      {"tools/call", R"("name":"zelvane_get",)", typed, 0, ""},
      {"prompts/get", R"("name":"resume",)", typed, 0, ""},
      {"completion/complete", "", typed, 0, ""},
  };
  for (const auto& c : cases) {
    // A new fixture per case keeps a handler or session touched by one method from affecting the
    // next.
    Fixture f;
    Json marked = f.answer(request(c.method, "{" + c.extra + kStatelessMeta + "}"))["result"];
    // Discovery needs the stateless `_meta`: its own members are the description's.
    Json plain = c.method == "server/discover" ? discovery_result(f.handler->server_info())
                                               : f.answer(request(c.method, "{" + c.extra + older.substr(1)))["result"];
    // Sends the request with no `_meta` at all. The trailing comma of extra has to be cut off
    // here, as nothing follows it: "name":"resume", becomes a complete object with one member.
    Json bare = f.answer(request(c.method, c.extra.empty() ? "{}" : "{" + c.extra.substr(0, c.extra.size() - 1) + "}"));
    ASSERT_TRUE(marked.is_object()) << c.method;
    EXPECT_EQ(added_members(marked, plain), c.added) << c.method;
    EXPECT_EQ(marked["resultType"], "complete") << c.method;
    // Three added members mark the cached kind; for the others ttl and scope are placeholders and
    // must not be compared.
    if (c.added.size() == 3) {
      EXPECT_EQ(marked["ttlMs"], c.ttl) << c.method;
      EXPECT_EQ(marked["cacheScope"], c.scope) << c.method;
    }
    if (c.method == "server/discover") continue;  // needs its `_meta`
    // Under an older revision the result is exactly what it always was.
    EXPECT_EQ(bare["result"].dump(), plain.dump()) << c.method;
    EXPECT_FALSE(plain.contains("resultType")) << c.method;
  }
}

TEST(Session, EachRequestIsAnsweredUnderTheRevisionItNames) {
  Fixture f;
  // The handshake settles on an older revision first, so that the next two requests can show
  // whether it or the request's own `_meta` decides the form of the result.
  f.answer(request("initialize", R"({"protocolVersion":"2025-06-18","clientInfo":{"name":"web","version":"1"}})"));
  Json mixed = f.answer(request("tools/list", "{" + kStatelessMeta + "}", 2))["result"];
  Json classic = f.answer(request("tools/list", "{}", 3))["result"];
  EXPECT_EQ(mixed["resultType"], "complete");
  EXPECT_FALSE(classic.contains("resultType"));
  EXPECT_FALSE(classic.contains("ttlMs"));
  // The stateless request in between was answered in its own form but left the agreed version as
  // it was.
  EXPECT_EQ(f.session.negotiated_version(), "2025-06-18");
  // Refused requests and errors carry no result members.
  Json refused = f.answer(request("tools/call", R"({"name":"missing",)" + kStatelessMeta + "}", 4));
  EXPECT_EQ(refused["error"]["code"], -32602);
  EXPECT_FALSE(refused.contains("result"));
}

TEST(Session, AStatelessRequestNamesItsClientToTheHandler) {
  // Four requests lead to two reports. The third has no `_meta` and so names no client; the fourth
  // names the stateless revision without client capabilities and with a number for a name, so it
  // is refused before the handler hears of it.
  Fixture f;
  f.answer(request("server/discover", "{" + kStatelessMeta + "}", 1));
  f.answer(request("tools/call", R"({"name":"zelvane_get",)" + kStatelessMeta + "}", 2));
  f.answer(request("tools/call", R"({"name":"zelvane_get"})", 3));
  f.answer(request("tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                                 R"("io.modelcontextprotocol/clientInfo":{"name":7}}})", 4));
  ASSERT_EQ(f.handler->client_infos.size(), 2u);
  for (const auto& info : f.handler->client_infos) EXPECT_EQ(info["name"], "c");
}

TEST(Session, ACancelledRequestGetsNoAnswer) {
  Fixture f;
  auto message = parse_message(request("tools/call", R"({"name":"zelvane_get"})", 9));
  ASSERT_TRUE(message.ok());
  auto task = f.session.handle(std::move(*message));  // counted as running from here
  // The requestId must equal the id of the running request, 9, for the cancellation to find it.
  auto cancel = parse_message(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})");
  ASSERT_TRUE(cancel.ok());
  // The cancellation is handled before the first task is driven to its end. Being a notification,
  // it has no answer of its own either.
  EXPECT_FALSE(f.rt.block_on(f.session.handle(std::move(*cancel)))->has_value());
  auto out = f.rt.block_on(std::move(task));
  // Cancelling is not a failure: the task still finishes well, but with an empty answer, so there
  // is nothing to send.
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->has_value());
}

// Messages are passed to admit and never to handle, so the state of the handshake follows from
// admission alone. Both admit and end_of_input return a text when something is wrong and nullopt
// when not.
TEST(Session, HandshakeOrder) {
  struct Step {
    std::string line;
    bool admitted;
  };
  const std::string init = request("initialize", R"({"protocolVersion":"2025-11-25"})");
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  // A ping is admitted before initialize but does not count as a start, so input that ends after
  // it ends too early. A valid stateless request does count, with no initialize at all. A
  // malformed or unknown revision is let through, since check_request_meta refuses it with a
  // proper error, but it leaves the session unstarted. Naming an older revision gives no such
  // passage: it still needs the handshake.
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool ended_cleanly;
  } cases[] = {
      {"normal", {{init, true}, {initialized, true}, {request("tools/list"), true}}, true},
      {"ping and discovery first", {{request("ping"), true}, {request("server/discover"), true}, {init, true}}, true},
      {"discovery alone", {{request("server/discover", "{" + kStatelessMeta + "}"), true}}, true},
      {"a ping alone", {{request("ping"), true}}, false},
      {"nothing", {}, false},
      {"a tool call first", {{request("tools/list"), false}}, false},
      {"a notification first", {{R"({"jsonrpc":"2.0","method":"notifications/progress"})", false}}, false},
      {"a request before initialized", {{init, true}, {request("tools/list"), false}}, false},
      {"stateless first", {{request("tools/list", "{" + kStatelessMeta + "}"), true}}, true},
      {"an older revision named first",
       {{request("tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}})"), false}},
       false},
      {"a malformed revision named first",
       {{request("tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":7}})"), true}}, false},
      {"an unknown revision named first",
       {{request("tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}})"), true}},
       false},
  };
  for (const auto& c : cases) {
    // The state lives in the session, so each case needs its own; a refused message also leaves
    // its mark, as the input then does not end cleanly even after initialize.
    Session session(std::make_shared<FakeHandler>());
    for (const auto& step : c.steps) {
      auto m = parse_message(step.line);
      ASSERT_TRUE(m.ok());
      // The step's line is printed along with the case name because one case may hold several
      // steps.
      EXPECT_EQ(!session.admit(*m).has_value(), step.admitted) << c.name << ": " << step.line;
    }
    EXPECT_EQ(!session.end_of_input().has_value(), c.ended_cleanly) << c.name;
  }
}

TEST(Session, AHandshakeThatEndsWithInitializeAndItsOwnTexts) {
  Handshake rules;
  // With this off, initialize alone completes the handshake: tools/list is admitted right after
  // it, where the default rules refuse it until the initialized notification has come.
  rules.awaits_initialized = false;
  rules.input_ended = "closed early";
  rules.before_initialize = "wanted initialize, got: ";
  auto admit = [](Session& session, const std::string& line) {
    auto m = parse_message(line);
    EXPECT_TRUE(m.ok()) << line;
    return session.admit(*m);
  };

  Session served(std::make_shared<FakeHandler>(), rules);
  // Asking about the end of input does not close the session, as the messages below are still
  // admitted. The answer changes from this text to nullopt once initialize has been let in.
  EXPECT_EQ(served.end_of_input(), "closed early");
  EXPECT_EQ(admit(served, request("ping")), std::nullopt);
  EXPECT_EQ(admit(served, request("initialize", R"({"protocolVersion":"2025-11-25"})")), std::nullopt);
  EXPECT_EQ(admit(served, request("tools/list")), std::nullopt);
  EXPECT_EQ(served.end_of_input(), std::nullopt);

  // A separate session is needed because served has already passed its handshake. The refusal is
  // the configured text followed by the kind and method of the message, so the text must bring its
  // own trailing space.
  Session refused(std::make_shared<FakeHandler>(), rules);
  EXPECT_EQ(admit(refused, request("tools/call", R"({"name":"zelvane_get"})")),
            "wanted initialize, got: the request `tools/call`");
  // The initialized notification is refused as a first message even when the rules do not wait for
  // it, and the text calls it a notification and not a request.
  Session noted(std::make_shared<FakeHandler>(), rules);
  EXPECT_EQ(admit(noted, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
            "wanted initialize, got: the notification `notifications/initialized`");
}

}  // namespace
}  // namespace zelvane::mcp
