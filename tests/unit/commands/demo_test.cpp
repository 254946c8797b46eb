// `zelvane demo` without a daemon: the agents' labels, the chapters as
// written, the race of the scenario against Ctrl+C, and the whole scenario
// played against an in-memory daemon.
#include "commands/demo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/demo_script.h"
#include "fake_transport.h"

namespace zelvane::commands {
namespace {

using Json = ordered_json;
using client::HttpAnswer;
using client::HttpError;
using client::HttpRequest;
namespace http = boost::beast::http;

// "<first>|<second>", or the error text.
std::string shown(const Result<std::array<std::string, 2>, std::string>& r) {
  return r ? (*r)[0] + "|" + (*r)[1] : r.error();
}
std::string shown(const Status<std::string>& s) { return s ? "ok" : s.error(); }

TEST(DemoAgentLabels, TakesTheFirstTwoNonEmptyPieces) {
  const std::string refusal = "--agents needs two names, separated by a comma";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A,B", "A|B"},
      {",,A,, B ,C", "A|B"},
      {"claude code,cursor", "claude code|cursor"},
      {"Qwen Code,x", "Qwen Code|x"},
      {" a , \t,b c ,d", "a|b c"},
      {"A", refusal},
      {",", refusal},
      {" , ", refusal},
      {"", refusal},
      {"A,,  ,", refusal},
  };
  for (const auto& [option, expected] : cases) EXPECT_EQ(shown(demo_agent_labels(option)), expected) << option;
}

TEST(DefaultDemoAgents, TheFirstTwoVerifiedClientsWithAnMcpName) {
  EXPECT_EQ(default_demo_agents(), (std::array<std::string, 2>{"Claude Code", "Codex CLI"}));
  auto client = [](std::string display, std::vector<std::string> names, bool unverified = false) {
    toml::Client c;
    c.display = std::move(display);
    c.mcp_names = std::move(names);
    if (unverified) c.unverified = "not checked";
    return c;
  };
  EXPECT_EQ(default_demo_agents({client("No name", {}), client("Unsure", {"u"}, true), client("One", {"one"})}),
            (std::array<std::string, 2>{"One", "Agent B"}));
  EXPECT_EQ(default_demo_agents({}), (std::array<std::string, 2>{"Agent A", "Agent B"}));
}

TEST(ChapterText, CounterDimTitleBoldNarrationPlain) {
  render::TermStyle plain;
  EXPECT_EQ(chapter_text(plain, 0),
            "\n1/9 Agents are nodes too\nThe first client connects and the engine serves its first briefing: empty, "
            "because nothing is stored yet.\n");
  render::TermStyle colour;
  colour.colour = true;
  const std::string painted = chapter_text(colour, 8);
  EXPECT_EQ(painted, "\n" + render::paint(colour, render::Role::kDim, "9/9") + " " +
                         render::paint_bold(colour, render::Role::kSub, "Every node is a door") + "\n" +
                         std::string(kDemoChapterTable[8].narration) + "\n");
  EXPECT_NE(painted, chapter_text(plain, 8));
}

TEST(DemoSteps, FiftySixStepsWith23500MillisecondsOfPauses) {
  std::chrono::milliseconds paused{0};
  size_t chapters = 0;
  for (const DemoStep& step : demo_steps()) {
    paused += step.pause;
    if (step.kind == DemoStep::Kind::Chapter) {
      EXPECT_EQ(step.chapter, chapters++);
    }
  }
  EXPECT_EQ(demo_steps().size(), 56u);
  EXPECT_EQ(paused, std::chrono::milliseconds(23500));
  EXPECT_EQ(chapters, kDemoChapters);
}

// A scenario that waits until its timer ends, or ends at once.
platform::Task<Status<std::string>> waiting(std::chrono::milliseconds wait, Status<std::string> outcome) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return outcome;
}

TEST(PlayUntilCtrlC, TheScenarioOrCtrlCWhicheverComesFirst) {
  {
    DemoRace race;
    auto runtime = platform::Runtime::start(1).value();
    DemoPlayEnd end = play_until_ctrl_c(runtime, waiting(std::chrono::milliseconds(0), Err(std::string("bad"))), &race);
    EXPECT_FALSE(end.interrupted);
    EXPECT_EQ(shown(end.outcome), "bad");
    EXPECT_NE(runtime, nullptr);
  }
  {
    DemoRace race;
    auto runtime = platform::Runtime::start(1).value();
    std::thread presser([&race] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      race.press_ctrl_c();
    });
    const auto started = std::chrono::steady_clock::now();
    DemoPlayEnd end = play_until_ctrl_c(runtime, waiting(std::chrono::hours(1), {}), &race);
    presser.join();
    EXPECT_TRUE(end.interrupted);
    EXPECT_EQ(runtime, nullptr);  // the scenario was dropped with it
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(race.wait_for_ctrl_c(std::chrono::milliseconds(0)));
  }
  {
    // Without a race (the Ctrl+C wait could not be set up) the scenario plays to its end.
    auto runtime = platform::Runtime::start(1).value();
    DemoPlayEnd end = play_until_ctrl_c(runtime, waiting(std::chrono::milliseconds(10), {}), nullptr);
    EXPECT_FALSE(end.interrupted);
    EXPECT_TRUE(end.outcome.ok());
  }
}

TEST(AfterPlay, WaitsOnlyWhenItCanAndFailsAfterTheCleanUpWhenItCannot) {
  using K = AfterPlay::Kind;
  struct Case {
    bool interrupted;
    bool exit;
    std::optional<std::string> no_ctrl_c;
    K kind;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {false, false, std::nullopt, K::Wait, ""},
      {true, false, std::nullopt, K::CleanUp, ""},
      {false, true, std::nullopt, K::CleanUp, ""},
      {false, true, "Too many open files", K::CleanUp, ""},
      {false, false, "Too many open files", K::CleanUpThenFail, "cannot wait for Ctrl+C: Too many open files"},
  };
  for (const Case& c : cases) {
    const AfterPlay next = after_play(c.interrupted, c.exit, c.no_ctrl_c);
    EXPECT_EQ(next.kind, c.kind);
    EXPECT_EQ(next.failure, c.failure);
  }
}

TEST(DemoRace, WaitingForCtrlCTimesOut) {
  DemoRace race;
  EXPECT_FALSE(race.wait_for_ctrl_c(std::chrono::milliseconds(5)));
  race.press_ctrl_c();
  EXPECT_TRUE(race.wait_for_ctrl_c(std::chrono::hours(1)));
}

// The whole script against an in-memory daemon that answers every call; a
// call named `fail_tool` is flagged as an error.
struct Played {
  std::shared_ptr<testing::FakeTransport> transport;
  StringOutput out;
  Status<std::string> outcome;
  std::string source_after;
};

void play(Played& played, std::string fail_tool = "") {
  const std::filesystem::path repo =
      std::filesystem::path(::testing::TempDir()) / ("demo-script-" + std::to_string(::getpid()));
  std::filesystem::create_directories(repo / "src/auth");
  std::ofstream(repo / kDemoSourcePath) << kDemoSourceText;
  played.transport = std::make_shared<testing::FakeTransport>([fail_tool](const HttpRequest& request)
                                                                  -> Result<HttpAnswer, HttpError> {
    if (request.method == http::verb::delete_ || request.target == "/report") return testing::answer(200, "");
    Json m = testing::message_of(request);
    if (m.value("method", "") == "initialize") return testing::answer(200, testing::result_body(m, Json::object()), "s");
    if (!m.contains("id")) return testing::answer(202, "");
    const bool fail = m["params"]["name"] == fail_tool;
    return testing::answer(200, testing::result_body(m, testing::tool_result({{"error", "refused"}}, fail)));
  });
  Endpoint endpoint;
  endpoint.port = 4000;
  endpoint.token = "tok";
  DemoScript script{played.out, render::TermStyle{}, true, {"Claude Code", "Cursor"}, endpoint, repo,
                    [t = played.transport](uint16_t) { return t; }};
  auto runtime_owner = platform::Runtime::start(1).value();
  platform::Runtime& runtime = *runtime_owner;
  auto ran = runtime.block_on(play_demo_script(script));
  ASSERT_TRUE(ran.ok());
  played.outcome = std::move(*ran);
  std::ifstream in(repo / kDemoSourcePath);
  std::stringstream text;
  text << in.rdbuf();
  played.source_after = text.str();
  std::filesystem::remove_all(repo);
}

TEST(PlayDemoScript, NineChaptersAndTheToolCallsInOrder) {
  Played played;
  play(played);
  ASSERT_TRUE(played.outcome.ok()) << played.outcome.error();
  std::string expected;
  for (size_t i = 0; i < kDemoChapters; ++i) expected += chapter_text(render::TermStyle{}, i);
  EXPECT_EQ(played.out.text(), expected);
  EXPECT_EQ(played.source_after, kDemoChangedSourceText);

  // (session client, tool, arguments) of every call, and the sessions opened and closed.
  std::vector<std::string> steps;
  std::string client;
  for (const HttpRequest& request : played.transport->requests()) {
    if (request.method == http::verb::delete_) {
      steps.push_back("close");
      continue;
    }
    const Json m = testing::message_of(request);
    if (m.value("method", "") == "initialize") {
      client = m["params"]["capabilities"]["experimental"]["zelvane/session"]["client"];
      steps.push_back("connect " + client);
    } else if (m.value("method", "") == "tools/call") {
      Json args = m["params"]["arguments"];
      if (args.contains("source_hashes")) args["source_hashes"] = "…";
      steps.push_back(client + " " + m["params"]["name"].get<std::string>() + " " + args.dump());
    }
  }
  const std::string plan =
      R"([{"id":"schema","title":"design the order schema"},{"id":"pay","title":"decide payments"},)"
      R"({"id":"checkout","title":"checkout page","depends_on":["schema"]},)"
      R"({"id":"refunds","title":"refunds","depends_on":["pay","checkout"]},)"
      R"({"id":"tax","title":"EU tax","depends_on":["refunds"]},{"id":"emails","title":"order emails","depends_on":["refunds"]}])";
  const std::vector<std::string> expected_steps = {
      "connect claude-code",
      R"(claude-code zelvane_resume {})",
      R"(claude-code zelvane_put {"key":"shop:fact:auth-entry","value":"auth lives in src/auth, entry point login.rs","sources":["src/auth/login.rs"],"source_hashes":"…"})",
      R"(claude-code zelvane_put {"key":"shop:decision:payments","value":"hosted checkout: no card data on our servers; rests on fact:auth-entry"})",
      R"(claude-code zelvane_task {"action":"plan","tasks":)" + plan + "}",
      R"(claude-code zelvane_task {"action":"claim","id":"schema"})",
      R"(claude-code zelvane_task {"action":"done","id":"schema"})",
      R"(claude-code zelvane_task {"action":"claim","id":"pay"})",
      R"(claude-code zelvane_task {"action":"done","id":"pay"})",
      R"(claude-code zelvane_fork {"name":"try-refunds"})",
      R"(claude-code zelvane_put {"key":"shop:note:refund-cards","value":"store card numbers so refunds can be replayed"})",
      R"(claude-code zelvane_discard {"name":"try-refunds","lesson":"storing cards for refunds breaks decision:payments: no card data on our servers"})",
      R"(claude-code zelvane_handoff {"summary":"checkout works, refunds next; blocked on a sandbox account","done":["order schema","payments decided"],"next":["refunds"],"blockers":["a sandbox account for the payment provider"]})",
      "close",
      "connect Cursor",
      R"(Cursor zelvane_resume {})",
      R"(Cursor zelvane_task {"action":"claim","id":"checkout"})",
      R"(Cursor zelvane_task {"action":"done","id":"checkout"})",
      R"(Cursor zelvane_task {"action":"claim","id":"refunds"})",
      R"(Cursor zelvane_get {"key":"shop:fact:auth-entry"})",
      R"(Cursor zelvane_fork {"name":"try-eu"})",
      R"(Cursor zelvane_put {"key":"shop:decision:payments","value":"a European provider with its own checkout page"})",
      R"(Cursor zelvane_checkout {"name":"main"})",
      "connect claude-code",
      R"(claude-code zelvane_resume {})",
      "close",
      "close",
  };
  EXPECT_EQ(steps, expected_steps);
}

TEST(PlayDemoScript, AFailedCallEndsTheScriptBeforeTheNextChapter) {
  Played played;
  play(played, "zelvane_task");
  EXPECT_EQ(shown(played.outcome), "`zelvane_task` failed: {\"error\":\"refused\"}");
  std::string expected;
  for (size_t i = 0; i < 3; ++i) expected += chapter_text(render::TermStyle{}, i);
  EXPECT_EQ(played.out.text(), expected);
  EXPECT_EQ(played.source_after, kDemoSourceText);
}

}  // namespace
}  // namespace zelvane::commands
