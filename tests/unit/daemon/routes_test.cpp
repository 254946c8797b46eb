/*
 * Calls the route handlers directly with a DaemonShared built by hand, so neither host nor token
 * is checked. The fixture's tests cover the brain API, refusals made from the head or the body,
 * the autopilot and reports. The last test has a store of its own on disk and a fault hook that
 * can hold a flush of the log and then make it fail. Meanwhile it sends puts and gets to the one
 * connection thread and checks who is answered, when, and what the store shows afterwards.
 */
#include "daemon/routes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "cli/call.h"
#include "cli/command_json.h"
#include "persist/open.h"
#include "platform/runtime.h"
#include "durable_daemon.h"
#include "test_env.h"
#include "tools/session.h"

namespace zelvane::daemon {
namespace {

class Routes : public ::testing::Test {
 protected:
  Routes() {
    shared.events = std::make_shared<EventHub>();
    shared.sidecar = std::make_shared<SidecarState>();
    // A plain pointer to the runtime owned below. `shared` is declared after that owner, so it is
    // destroyed while the runtime still exists.
    shared.runtime = &rt;
  }
  Response brain(http::verb method, std::string target) {
    // Builds by hand the decision the router would pass on, with path and query already split:
    // "/brain/summary?x=1" arrives as "/brain/summary" and "x=1".
    RouteDecision route{RouteKind::Routed, protocol::Route::kBrainApi, target_path(target), target_query(target)};
    return std::move(rt.block_on(handle_brain_api_route(route, method, shared)).value());
  }

  std::unique_ptr<platform::Runtime> rt_owner = platform::Runtime::start(2).value();
  platform::Runtime& rt = *rt_owner;
  DaemonShared shared;
};

TEST_F(Routes, BrainAnswersCarryTheSecurityHeaders) {
  struct Case {
    http::verb method;
    std::string target;
    http::status status;
  };
  // All four are error answers, since the headers must be there on those too. An unknown path is
  // 404, a known one with the wrong method 405.
  const Case cases[] = {
      {http::verb::get, "/brain/summary?x=1", http::status::not_implemented},
      {http::verb::get, "/brain/", http::status::not_found},
      {http::verb::post, "/brain/nope", http::status::not_found},
      {http::verb::delete_, "/brain/graph", http::status::method_not_allowed},
  };
  for (const Case& c : cases) {
    Response res = brain(c.method, c.target);
    EXPECT_EQ(res.result(), c.status) << c.target;
    EXPECT_EQ(res["x-content-type-options"], "nosniff") << c.target;
    EXPECT_EQ(res["cache-control"], "no-store") << c.target;
  }
}

TEST_F(Routes, RefusalsFromTheHeadAndOfTheBodyKeepTheirTexts) {
  using protocol::Route;
  const auto routed = [](Route route) { return RouteDecision{RouteKind::Routed, route, "", std::nullopt}; };
  struct HeadCase {
    RouteDecision route;
    http::verb method;
    std::optional<std::string> answer;  // none: the request goes on
    http::status status = http::status::ok;
  };
  // An empty answer means the head gives no reason to stop. That holds for PUT on the report route
  // and DELETE on the MCP route: this step doesn't refuse their methods.
  const HeadCase heads[] = {
      {{RouteKind::BadHost}, http::verb::post, "this Zelvane daemon answers only to 127.0.0.1\n", http::status::forbidden},
      {{RouteKind::NotFound}, http::verb::get, "this Zelvane daemon has nothing at that path\n", http::status::not_found},
      {routed(Route::kCli), http::verb::get, "cli takes POST\n", http::status::method_not_allowed},
      {routed(Route::kAutopilot), http::verb::put, "autopilot takes POST\n", http::status::method_not_allowed},
      {routed(Route::kCli), http::verb::post, std::nullopt},
      {routed(Route::kReport), http::verb::put, std::nullopt},
      {routed(Route::kMcp), http::verb::delete_, std::nullopt},
  };
  for (const HeadCase& c : heads) {
    std::optional<Response> res = answer_from_head(c.route, c.method, shared);
    // Must stop the test on a mismatch, because the expected answer is dereferenced below whenever
    // there is a response.
    ASSERT_EQ(res.has_value(), c.answer.has_value()) << c.route.path;
    if (!res) continue;
    EXPECT_EQ(res->result(), c.status);
    EXPECT_EQ(res->body(), *c.answer);
  }

  struct BodyCase {
    Route route;
    std::optional<std::string> why;  // none: over the cap
    http::status status;
    std::string answer;
  };
  // The size in the text follows the route's own limit, 4 MiB for MCP and 16 MiB for the CLI and
  // reports. The report route answers in plain text and leaves out the reason for a failed read;
  // the others answer in JSON and include it.
  const BodyCase bodies[] = {
      {Route::kMcp, std::nullopt, http::status::payload_too_large,
       R"({"error":"the request could not be read: its body is larger than 4 MiB"})"},
      {Route::kCli, std::nullopt, http::status::payload_too_large,
       R"({"error":"the request could not be read: its body is larger than 16 MiB"})"},
      {Route::kAutopilot, "bad chunk", http::status::bad_request, R"({"error":"the request could not be read: bad chunk"})"},
      {Route::kReport, std::nullopt, http::status::payload_too_large, "the report is larger than 16 MiB\n"},
      {Route::kReport, "bad chunk", http::status::bad_request, "the report could not be read\n"},
  };
  for (const BodyCase& c : bodies) {
    const RouteDecision route = routed(c.route);
    const RouteHandler* handler = route_handler(route);
    ASSERT_NE(handler, nullptr);
    Response res = handler->body_refused(body_limit(route), c.why);
    EXPECT_EQ(res.result(), c.status) << c.answer;
    EXPECT_EQ(res.body(), c.answer);
  }
}

TEST_F(Routes, AutopilotRunsItsEngineOnThePool) {
  // The JSON is well formed, so the request gets past parsing and fails only for want of an
  // engine.
  Response res = std::move(rt.block_on(handle_autopilot_route(R"({"action":"status"})", shared)).value());
  EXPECT_EQ(res.result(), http::status::not_implemented);
  EXPECT_EQ(res.body(), R"({"error":"this daemon was started without the autopilot"})");
  // 201 opening brackets and none closed: deeply nested, broken input must come back as a 400
  // rather than as an exception.
  Response bad = std::move(rt.block_on(handle_autopilot_route("[" + std::string(200, '[') , shared)).value());
  EXPECT_EQ(bad.result(), http::status::bad_request);
}

TEST_F(Routes, ReportCountsOnlyWellFormedPairs) {
  // Only the first of the four facts counts. "maybe" is not an accepted second value, "y" is no
  // array and ["z"] has one element; each is skipped without failing the report.
  Response res = handle_report_route(R"({"client":"a","facts":[["k","fresh"],["x","maybe"],"y",["z"]]})", shared);
  EXPECT_EQ(res.body(), R"({"recorded":1})");
  EXPECT_EQ(handle_report_route("nope", shared).body(), "the report did not parse\n");
}

// The /cli body of a put of `key`, as the command's client sends it.
std::string put_body(const std::string& key) {
  command::Put put;
  put.key = key;
  put.value = "v";
  return call_to_json(Call{"main", Command(put), std::nullopt}, &command_serialize).dump();
}

// The /cli body of a get of `key` on `branch`.
std::string get_body(const std::string& branch, const std::string& key) {
  command::Get get;
  get.key = key;
  return call_to_json(Call{branch, Command(get), std::nullopt}, &command_serialize).dump();
}

// When each write waits for a flush of the log shared with other writers,
// /cli puts run off the connection threads: while a flush is held, the one
// connection thread still answers gets, on another branch and on the
// branch being written (with what it held before the put). When that flush fails, each put it
// covered, and each put queued behind it, is answered with the failure and
// none of them shows; the next put, with the disk back, goes through.
TEST(CliRoute, PutsWaitForTheSharedFlushOffTheConnectionThreadAndAFailedOneFailsEveryPutItHeld) {
  testing::ScratchDir scratch;
  testing::TestEnv env;
  // Guards the flags, both sets of thread ids and the answers, which the test, the log writers and
  // the connection thread share. Every change that someone waits for is announced through
  // `changed`.
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> log_writers;
  bool in_sync = false, hold_sync = false, fail_sync = false;
  // Runs on whichever thread does the file operation. Files other than the log are left alone, so
  // only its flushes can be held or fail.
  env.fault = [&](std::string_view op, const std::filesystem::path& path) -> std::optional<testing::Fault> {
    if (path.filename() != "zelvane.wal") return std::nullopt;
    std::unique_lock lock(mutex);
    if (op == "write") log_writers.insert(std::this_thread::get_id());
    if (op != "sync") return std::nullopt;
    if (hold_sync) {
      // Tells the test that a flush is now held. The wait gives up the mutex, so the test and
      // other threads can go on meanwhile.
      in_sync = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold_sync; });
    }
    // Read after the wait, so a flush that was held fails too if the flag is still set when it is
    // let go.
    if (fail_sync) return testing::Fault{.code = EIO};
    return std::nullopt;
  };
  const std::filesystem::path log = scratch / "zelvane.wal";
  // With this policy a put is answered only once its log record is flushed, which makes the held
  // flush visible from outside.
  auto opened = persist::open_data_dir(scratch.path(), 0, persist::FsyncPolicy::Always, env);
  ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
  auto rt_owner = platform::Runtime::start(1, 4, 1).value();
  platform::Runtime& rt = *rt_owner;
  DaemonShared shared = testing::durable_daemon_shared(opened.value().store, rt);
  // Must come before the hold is switched on, or this thread would itself wait in the hook for
  // good.
  ASSERT_TRUE(store_fork(*shared.store, "main", "side").ok());
  {
    std::lock_guard lock(mutex);
    // Forgets the writes made while the store was set up, which ran outside the route under test.
    log_writers.clear();
    hold_sync = fail_sync = true;
  }

  // Each request on the one connection thread, answered into its slot.
  constexpr size_t kPuts = 4;
  // Slots 0 to 3 belong to the puts, 4 to the get on "side" and 5 to the get on "main".
  std::vector<std::optional<Response>> answers(kPuts + 2);
  std::set<std::thread::id> connection_threads;
  // Returns before the request is done. The completion handler therefore copies `i`, while the
  // slots it refers to outlive it.
  auto send = [&](size_t i, std::string body) {
    boost::asio::co_spawn(rt.connection_io(), handle_cli_route(std::move(body), shared),
                          [&, i](std::exception_ptr, Response res) {
                            std::lock_guard lock(mutex);
                            connection_threads.insert(std::this_thread::get_id());
                            answers[i] = std::move(res);
                            changed.notify_all();
                          });
  };
  auto key_of = [](size_t i) { return std::string(1, static_cast<char>('a' + i)); };
  send(0, put_body(key_of(0)));
  {
    std::unique_lock lock(mutex);
    // The first put must be inside its flush before the others are sent, so that they are sure to
    // arrive while it is held.
    changed.wait(lock, [&] { return in_sync; });
  }
  for (size_t i = 1; i < kPuts; ++i) send(i, put_body(key_of(i)));
  send(kPuts, get_body("side", "a"));
  send(kPuts + 1, get_body("main", "a"));
  {
    // A generous bound, so that a connection thread stuck in the flush
    // fails the test rather than hanging it.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return answers[kPuts] && answers[kPuts + 1]; }))
        << "a get waited behind a flush";
    // Checked under the same lock that the completion handler takes, with the flush still held.
    EXPECT_FALSE(answers[0].has_value()) << "a put answered before its flush";
    // Only the hold ends here. `fail_sync` stays set, so the flush that wakes up returns EIO.
    hold_sync = false;
    changed.notify_all();
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] {
      return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
    });
  }
  EXPECT_EQ(answers[kPuts]->result(), http::status::ok) << answers[kPuts]->body();
  // The same get once more, after the put has failed. Equal bodies show that the earlier get saw
  // the branch without the pending put.
  Response unchanged = std::move(rt.block_on(handle_cli_route(get_body("main", "a"), shared)).value());
  EXPECT_EQ(answers[kPuts + 1]->body(), unchanged.body());
  // Built from the actual path and the system's own message, so it doesn't depend on how a
  // platform words the error.
  const std::string flush_error = "cannot flush " + log.string() + ": " + platform::OsError::from_errno(EIO).message;
  // The put in the held flush and the three sent behind it share one fate: the same error text,
  // and a null lookup for their keys.
  for (size_t i = 0; i < kPuts; ++i) {
    EXPECT_EQ(answers[i]->result(), http::status::unprocessable_entity) << key_of(i);
    EXPECT_EQ(answers[i]->body(), ordered_json({{"error", flush_error}}).dump()) << key_of(i);
    EXPECT_EQ(*store_get(*shared.store, "main", key_of(i)), nullptr) << key_of(i);
  }
  {
    std::lock_guard lock(mutex);
    fail_sync = false;
    // Every frame was written off the connection thread, by the pool.
    for (const auto& id : log_writers) EXPECT_FALSE(connection_threads.count(id)) << "a frame written on the connection thread";
    // Without this the loop above would pass on an empty set and prove nothing.
    EXPECT_FALSE(log_writers.empty());
  }
  Response after = std::move(rt.block_on(handle_cli_route(put_body("after"), shared)).value());
  EXPECT_EQ(after.result(), http::status::ok) << after.body();
  // One failed flush doesn't leave the store refusing writes: this put is accepted and can be read
  // back.
  EXPECT_NE(*store_get(*shared.store, "main", "after"), nullptr);
  // Ends the runtime while `shared` and the store still exist; left to scope exit, `shared` would
  // be destroyed before it.
  rt_owner.reset();
}

}  // namespace
}  // namespace zelvane::daemon
