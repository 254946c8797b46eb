// The stdio loop: whole answers, the two failure texts, long lines, ending
// by end of input, by a failed request task or by shutdown, and where calls
// run.
#include "mcp/stdio_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mcp/protocol.h"

namespace zelvane::mcp {
namespace {

// Every tool but "wait" is served on the reading thread; a "wait" call waits
// (at most 10 s) until a "release" call has run. Each answer tells whether
// its call ran on the thread that serves and could block there.
class FakeStdioHandler : public Handler {
 public:
  ServerInfo server_info() override { return ServerInfo{std::string(kDefaultProtocolVersion), "i"}; }
  void initialize(const Json&) override {}
  void request_client_info(const Json&) override {}
  std::string prompt_namespace() override { return "shop"; }
  // The arguments are taken by value, so the coroutine keeps its own copy of the name even when
  // the call runs on another thread.
  platform::Task<Result<Json, RpcError>> call_tool(std::string name, Json, Json) override {
    if (name == "explode") throw std::runtime_error("the handler broke");
    Json result = Json::object();
    result["tool"] = name;
    // The id is compared with the one stored when the handler was built, so true means the call
    // ran on the thread that entered `serve`.
    result["on_server_thread"] = std::this_thread::get_id() == server_thread;
    result["blocking_allowed"] = blocking_allowed_here();
    // A promise can be set only once, so a run may send at most one "release" call; a second
    // `set_value` would throw.
    if (name == "release") released.set_value();
    // The time limit turns a server that never gets to "release" into a false value the test can
    // report, instead of a hang.
    if (name == "wait") result["released"] = released_seen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    co_return result;
  }
  bool serves_on_caller(std::string_view name) override { return name != "wait"; }

  // `serve` builds the handler as an argument to the server call, so this records the thread that
  // then serves.
  std::thread::id server_thread = std::this_thread::get_id();
  std::promise<void> released;
  // This must stand after `released`: members are initialized in the order they are declared, and
  // the future is taken from that promise.
  std::shared_future<void> released_seen = released.get_future().share();
};

// A temporary file holding `text`, opened for reading.
int input_of(const std::string& text) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
  // The second descriptor keeps the nameless file alive after the `fclose` below removes the
  // first; the caller closes it.
  int fd = dup(fileno(f));
  std::fclose(f);
  // Both descriptors share one offset, which stands at the end after the writing, so without this
  // the server would see empty input.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

struct Served {
  Status<std::string> status;
  std::vector<Json> answers;
};

Served serve(int in_fd, platform::Runtime& rt) {
  FILE* out = std::tmpfile();
  StdioOptions options;
  options.in_fd = in_fd;
  options.out_fd = fileno(out);
  // This blocks until the server ends, so everything read back below is the complete output of the
  // run.
  Served run{run_stdio_mcp_server(rt, std::make_shared<FakeStdioHandler>(), options), {}};
  std::fflush(out);
  std::rewind(out);
  // An answer must fit in 65535 bytes with its line feed; a longer one would reach the parser in
  // pieces.
  char line[1 << 16];
  while (std::fgets(line, sizeof line, out) != nullptr) run.answers.push_back(Json::parse(line));
  std::fclose(out);
  return run;
}

Served serve_text(const std::string& text) {
  auto rt_owner = platform::Runtime::start(2).value();
  platform::Runtime& rt = *rt_owner;
  int fd = input_of(text);
  Served run = serve(fd, rt);
  close(fd);
  return run;
}

// Two lines but one answer: the request has id 0, while the notification has no id and gets no
// reply.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

std::string call(int id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         "\"}}\n";
}

// The result points into `run.answers`, so it holds only while `run` lives. Ids compare as JSON
// values: the number 1 does not match the string "1".
const Json* answer_for(const Served& run, const Json& id) {
  for (const auto& a : run.answers)
    if (a["id"] == id) return &a;
  return nullptr;
}

TEST(StdioServer, AnswersEveryRequestWholeAndEndsCleanlyAtEndOfInput) {
  std::string text = kInit;
  for (int i = 1; i <= 50; ++i) text += call(i, "zelvane_get");
  // The added lines hold only blanks or a carriage return and must get no answer, so the count
  // stays at 50 calls plus the one for `initialize`.
  Served run = serve_text(text + "\r\n   \n");
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(run.answers.size(), 51u);
  for (int i = 1; i <= 50; ++i) {
    const Json* a = answer_for(run, i);
    ASSERT_NE(a, nullptr) << i;
    EXPECT_EQ((*a)["result"]["tool"], "zelvane_get");
  }
}

TEST(StdioServer, AQuickCallRunsOnTheServingThreadAndACallThatMayWaitRunsBesideTheReading) {
  // The order matters: if "wait" ran on the reading thread, "release" would not be read until the
  // 10 s had passed, and `released` would be false.
  Served run = serve_text(kInit + call(1, "wait") + call(2, "release"));
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  const Json* waited = answer_for(run, 1);
  const Json* quick = answer_for(run, 2);
  ASSERT_NE(waited, nullptr);
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ((*waited)["result"]["released"], true);
  EXPECT_EQ((*waited)["result"]["on_server_thread"], false);
  EXPECT_EQ((*waited)["result"]["blocking_allowed"], false);
  EXPECT_EQ((*quick)["result"]["on_server_thread"], true);
  EXPECT_EQ((*quick)["result"]["blocking_allowed"], true);
}

TEST(StdioServer, EmptyInputIsAFailedStart) {
  Served run = serve_text("");
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error(), "cannot start the MCP server: the input ended before an `initialize` request arrived");
}

TEST(StdioServer, ALastLineWithoutLineFeedIsRead) {
  Served run = serve_text(kInit + R"({"jsonrpc":"2.0","id":"last","method":"ping"})");
  ASSERT_TRUE(run.status.ok());
  ASSERT_NE(answer_for(run, "last"), nullptr);
}

TEST(StdioServer, AFailedRequestTaskEndsTheRunWithAnError) {
  Served run = serve_text(kInit + call(1, "explode") + call(2, "zelvane_get"));
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error(), "the MCP server stopped with an error: the handler broke");
  // The failing call is still answered, with JSON-RPC's internal error code, before the run ends.
  // Whether call 2 gets an answer is left open.
  const Json* a = answer_for(run, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((*a)["error"]["code"], -32603);
}

TEST(StdioServer, ALineOverTheCapIsAnsweredAndSkipped) {
  // The padding alone is 10 bytes over the cap, so the line is too long whatever the JSON around
  // it adds.
  std::string huge = R"({"jsonrpc":"2.0","id":"big","method":"ping","params":{"pad":")" +
                     std::string(kMaxMessageBytes + 10, 'x') + "\"}}\n";
  // The long line comes before `initialize`, which shows that it neither ends the run nor spoils
  // the start that follows.
  Served run = serve_text(huge + kInit + call(1, "zelvane_get"));
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  ASSERT_EQ(run.answers.size(), 3u);
  EXPECT_EQ(run.answers[0]["error"]["code"], -32600);
  // The id is null although the line carries "big": a line over the cap is refused without its id
  // being given back.
  EXPECT_EQ(run.answers[0]["id"], nullptr);
  EXPECT_EQ(answer_for(run, "big"), nullptr);
}

TEST(StdioServer, StopsCleanlyWhenTheShutdownSignalFires) {
  auto rt_owner = platform::Runtime::start(2).value();
  platform::Runtime& rt = *rt_owner;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], kInit.data(), kInit.size()), static_cast<ssize_t>(kInit.size()));
  // The pause leaves time for `initialize` to be answered first; the single answer expected at the
  // end depends on it.
  std::thread stopper([&rt] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rt.shutdown().fire();
  });
  Served run = serve(fds[0], rt);  // the write end stays open: only the signal ends it
  // The thread uses `rt` by reference, so it must end before the runtime does.
  stopper.join();
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(run.status.ok());
  EXPECT_EQ(run.answers.size(), 1u);
}

}  // namespace
}  // namespace zelvane::mcp
