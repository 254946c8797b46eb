// A crowd on the daemon's command route over a durable log (each write
// waits for a flush shared with other writers): many requests at once on a
// few connection threads, puts on shared and own branches mixed with gets;
// every put must be answered ok, and after the store is closed and opened
// again every acknowledged put must be there. And while the largest group of
// puts one branch writes waits for a flush, other store work is answered.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "cli/call.h"
#include "cli/command_json.h"
#include "daemon/routes.h"
#include "daemon/serve_command.h"
#include "persist/open.h"
#include "platform/runtime.h"
#include "durable_daemon.h"
#include "test_env.h"
#include "tools/session.h"

namespace zelvane::daemon {
namespace {

std::string call_body(const std::string& branch, Command command) {
  return call_to_json(Call{branch, std::move(command), std::nullopt}, &command_serialize).dump();
}

constexpr int kCalls = 12;
constexpr int kBranches = 4;

std::string branch_of(int client, int call) { return call % 2 == 0 ? "main" : "b" + std::to_string(client % kBranches); }
std::string key_of(int client, int call) { return "k" + std::to_string(client) + ":" + std::to_string(call); }

// One client: a put and a get of its own key, kCalls times; what went wrong
// is added to `failures`.
boost::asio::awaitable<void> run_client(int client, DaemonShared shared, std::mutex& mutex,
                                        std::vector<std::string>& failures) {
  for (int i = 0; i < kCalls; ++i) {
    const std::string branch = branch_of(client, i);
    const std::string key = key_of(client, i);
    command::Put put;
    put.key = key;
    put.value = std::to_string(i);
    // Named: g++ 12 may destroy a temporary of a co_await expression twice.
    std::string put_call = call_body(branch, Command(put));
    Response res = co_await handle_cli_route(std::move(put_call), shared);
    command::Get get;
    get.key = key;
    std::string get_call = call_body(branch, Command(get));
    Response read = co_await handle_cli_route(std::move(get_call), shared);
    std::lock_guard lock(mutex);
    if (res.result() != http::status::ok) failures.push_back(key + " put: " + res.body());
    if (read.result() != http::status::ok) failures.push_back(key + " get: " + read.body());
  }
}

TEST(DaemonCrowdStress, DurablePutsAndGetsFromManyRequestsOnFewConnectionThreads) {
  testing::ScratchDir scratch;
  constexpr int kClients = 48;
  {
    auto opened = persist::open_data_dir(scratch.path(), 0, persist::FsyncPolicy::Always);
    ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
    auto rt_owner = platform::Runtime::start(2, 8, 3).value();
    platform::Runtime& rt = *rt_owner;
    DaemonShared shared = testing::durable_daemon_shared(opened.value().store, rt);
    for (int b = 0; b < kBranches; ++b) ASSERT_TRUE(store_fork(*shared.store, "main", "b" + std::to_string(b)).ok());

    std::mutex mutex;
    std::condition_variable finished;
    int running = kClients;
    std::vector<std::string> failures;
    for (int c = 0; c < kClients; ++c) {
      boost::asio::co_spawn(rt.connection_io(), run_client(c, shared, mutex, failures), [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        if (error) failures.push_back("a client ended with an exception");
        if (--running == 0) finished.notify_all();
      });
    }
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return running == 0; });
    }
    for (const auto& failure : failures) ADD_FAILURE() << failure;
    rt_owner.reset();
  }
  auto reopened = persist::open_data_dir(scratch.path(), 0, persist::FsyncPolicy::Always);
  ASSERT_TRUE(reopened.ok()) << persist::open_error_text(reopened.error());
  for (int c = 0; c < kClients; ++c) {
    for (int i = 0; i < kCalls; ++i) {
      const std::string branch = branch_of(c, i);
      const std::string key = key_of(c, i);
      auto got = store_get(*reopened.value().store, branch, key);
      ASSERT_TRUE(got.ok()) << key;
      EXPECT_NE(*got, nullptr) << branch << " " << key;
    }
  }
}

// Each put of the largest group waits for the one flush, on a thread of the
// daemon's blocking pool, while that flush is held; a listing, which also
// runs on the pool, must still be answered before the flush ends.
TEST(DaemonCrowdStress, AListingIsAnsweredWhileTheLargestGroupOfPutsWaitsForItsFlush) {
  testing::ScratchDir scratch;
  testing::TestEnv env;
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;  // every flush waits until released
  bool released = false;
  env.fault = [&](std::string_view op, const std::filesystem::path&) -> std::optional<testing::Fault> {
    std::unique_lock lock(mutex);
    if (op == "sync" && holding) changed.wait(lock, [&] { return released; });
    return std::nullopt;
  };
  auto opened = persist::open_data_dir(scratch.path(), 0, persist::FsyncPolicy::Always, env);
  ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
  // One connection thread: the puts reach the pool before the listing does.
  auto rt_owner = platform::Runtime::start(1, kServeBlockingThreads, 1).value();
  platform::Runtime& rt = *rt_owner;
  DaemonShared shared = testing::durable_daemon_shared(opened.value().store, rt);
  {
    std::lock_guard lock(mutex);
    holding = true;
  }
  constexpr int kPuts = static_cast<int>(kMaxWriteGroup);
  int puts_left = kPuts;
  std::vector<std::string> failures;
  std::optional<Response> listing;
  for (int i = 0; i < kPuts; ++i) {
    command::Put put;
    put.key = "crowd:" + std::to_string(i);
    put.value = "v";
    boost::asio::co_spawn(
        rt.connection_io(),
        [&shared, body = call_body("main", Command(put))]() mutable -> boost::asio::awaitable<Response> {
          co_return co_await handle_cli_route(std::move(body), shared);
        },
        [&](std::exception_ptr error, Response res) {
          std::lock_guard lock(mutex);
          if (error) failures.push_back("a put ended with an exception");
          else if (res.result() != http::status::ok) failures.push_back("put: " + res.body());
          --puts_left;
          changed.notify_all();
        });
  }
  boost::asio::co_spawn(
      rt.connection_io(),
      [&shared, body = call_body("main", Command(command::Ls{}))]() mutable -> boost::asio::awaitable<Response> {
        co_return co_await handle_cli_route(std::move(body), shared);
      },
      [&](std::exception_ptr error, Response res) {
        std::lock_guard lock(mutex);
        if (!error) listing = std::move(res);
        changed.notify_all();
      });
  {
    std::unique_lock lock(mutex);
    // A bound for a hang, not a speed: the listing needs no flush.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return listing.has_value(); });
    EXPECT_TRUE(listing.has_value()) << "the listing waited for the puts' flush";
    EXPECT_EQ(puts_left, kPuts) << "a put was answered before its flush";
    released = true;
    changed.notify_all();
    changed.wait(lock, [&] { return puts_left == 0; });
  }
  if (listing) {
    EXPECT_EQ(listing->result(), http::status::ok) << listing->body();
  }
  for (const auto& failure : failures) ADD_FAILURE() << failure;
  rt_owner.reset();
}

}  // namespace
}  // namespace zelvane::daemon
