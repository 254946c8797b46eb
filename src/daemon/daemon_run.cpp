#include "daemon/daemon_run.h"

#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/hex.h"
#include "daemon/connection.h"
#include "daemon/housekeeping.h"
#include "daemon/mcp_http.h"
#include "daemon/mcp_sessions.h"
#include "daemon/sidecar_file.h"
#include "persist/dirlock.h"
#include "platform/descriptor_table.h"
#include "platform/descriptors.h"

namespace zelvane::daemon {

namespace asio = boost::asio;
namespace {

using asio::ip::tcp;
using boost::system::error_code;

// How long the accept loop rests after the descriptor table was found full.
constexpr auto kFullTablePause = std::chrono::milliseconds(100);
// How long a stop waits for the event streams to send their last chunk (a
// reader that does not read is not waited for longer), and how often it looks.
constexpr auto kStreamsEndLimit = std::chrono::seconds(2);
constexpr auto kStreamsEndLook = std::chrono::milliseconds(5);

bool table_full(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::make_error_code(boost::system::errc::too_many_files_open_in_system);
}

// The end of a task that the run waits for: its value, once it is there.
template <typename T>
struct Finished {
  explicit Finished(asio::any_io_executor strand) : wakeup(std::make_shared<platform::Wakeup>(std::move(strand))) {}
  std::shared_ptr<platform::Wakeup> wakeup;
  std::atomic<bool> done{false};
  T value{};  // written before `done`
};

// Starts `task` on `where`; `finished` learns its end.
template <typename T, typename Executor>
void start_task(Executor where, asio::awaitable<T> task, std::shared_ptr<Finished<T>> finished) {
  asio::co_spawn(where, std::move(task), [finished](std::exception_ptr error, T value) {
    if (!error) finished->value = std::move(value);
    finished->done.store(true, std::memory_order_release);
    finished->wakeup->notify();
  });
}

template <typename Executor>
void start_task(Executor where, asio::awaitable<void> task, std::shared_ptr<Finished<bool>> finished) {
  asio::co_spawn(where, std::move(task), [finished](std::exception_ptr) {
    finished->done.store(true, std::memory_order_release);
    finished->wakeup->notify();
  });
}

template <typename T>
asio::awaitable<void> wait_finished(Finished<T>& finished) {
  while (!finished.done.load(std::memory_order_acquire)) co_await finished.wakeup->wait();
}

}  // namespace

std::string_view stop_reason_name(StopReason reason) { return reason == StopReason::Idle ? "Idle" : "Asked"; }

Result<std::string, std::string> new_daemon_token(platform::Env& env) {
  std::array<uint8_t, 32> bytes{};
  if (auto drawn = env.random_bytes(bytes); !drawn)
    return Err("cannot read random bytes for the daemon token: " + drawn.error().message);
  return hex_text(bytes);
}

asio::awaitable<Result<StopReason, std::string>> run_daemon(DaemonOptions options, std::shared_ptr<BranchStore> store,
                                                            std::shared_ptr<persist::Store> data_dir,
                                                            std::shared_ptr<platform::ShutdownSignal> shutdown,
                                                            platform::Runtime& runtime, platform::Env& env) {
  auto executor = co_await asio::this_coro::executor;  // a strand of `io`
  asio::io_context& io = runtime.io();

  // 1. The tokens.
  auto token = new_daemon_token(env);
  if (!token) co_return Err(token.error());
  auto read_token = new_daemon_token(env);
  if (!read_token) co_return Err(read_token.error());

  // 2, 3. The listener and its port, with as many descriptors as the system
  // allows and a capped share of them for connections.
  const uint64_t open_files = platform::raise_open_file_limit();
  auto connections = std::make_shared<ConnectionTable>(connection_cap(open_files));
  platform::SpareDescriptor spare;
  tcp::acceptor acceptor(executor);
  error_code ec;
  tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), options.port);
  acceptor.open(where.protocol(), ec);
  if (!ec) (void)platform::set_close_on_exec(acceptor.native_handle());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return Err("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + ec.message());
  tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) co_return Err("cannot read the port that was bound: " + ec.message());
  const uint16_t port = bound.port();

  // 4. The endpoint file now names the port and the tokens.
  Endpoint endpoint = persist::new_endpoint(env);
  endpoint.port = port;
  endpoint.token = *token;
  endpoint.read_token = *read_token;
  if (auto written = persist::write_endpoint(data_dir->lock(), endpoint); !written)
    co_return Err(persist::lock_error_text(written.error()));

  // 6-9. The shared records.
  auto activity = std::make_shared<ActivityClock>();
  activity->stamp();
  auto events = std::make_shared<EventHub>();
  LoadedSidecar loaded = load_sidecar(data_dir->dir(), env);
  if (loaded.warning) print_notice(*loaded.warning);
  auto sidecar = std::make_shared<SidecarState>();
  sidecar->data = std::move(loaded.data);
  auto sidecar_file = std::make_shared<SidecarFile>(data_dir->dir() / kSidecarFileName, loaded.writable, env);

  // 10. The MCP endpoint: a MemoryServer per session over the shared state.
  auto tool_state = tools::new_shared_tool_state();
  tool_state->sidecar = sidecar;
  // The default branch's word index, built while the first calls come in.
  if (auto head = branch_head_commit(*store, default_branch_name(*store)); head.ok())
    tool_state->word_indexes->build_apart(default_branch_name(*store), (*head)->snapshot);
  auto sessions = std::make_shared<LiveSessions>();
  const bool writes_wait_for_flush = data_dir->options().fsync == persist::FsyncPolicy::Always;
  auto mcp = std::make_shared<McpHttpService>(
      daemon_session_factory(runtime, store, events, tool_state, sessions, writes_wait_for_flush),
      std::chrono::seconds(std::max<uint64_t>(options.session_timeout, 1)));
  auto expiry = std::make_shared<Finished<bool>>(executor);
  start_task(asio::make_strand(io), mcp->expire_sessions(shutdown), expiry);

  // 11. The housekeeping tasks.
  auto saver = std::make_shared<Finished<bool>>(executor);
  start_task(asio::make_strand(io), save_sidecar_periodically(sidecar, sidecar_file, shutdown), saver);
  auto watchdog = std::make_shared<Finished<bool>>(executor);
  start_task(asio::make_strand(io), watch_idle(options.idle_timeout, activity, shutdown), watchdog);

  // 12. What every connection shares.
  DaemonShared shared{mcp,     *token,     *read_token, activity, shutdown,      events,   store,
                      sidecar, tool_state, port,        &runtime, options.brain, sessions, options.autopilot,
                      writes_wait_for_flush};

  // Serving: accept until the signal fires; the signal closes the listener
  // (from this strand, so never during an accept's start).
  auto closer = std::make_shared<Finished<bool>>(executor);
  start_task(
      executor,
      [](std::shared_ptr<platform::ShutdownSignal> shutdown, tcp::acceptor& acceptor) -> asio::awaitable<void> {
        co_await shutdown->wait();
        error_code ignored;
        acceptor.close(ignored);
      }(shutdown, acceptor),
      closer);
  asio::steady_timer pause(executor);
  while (!shutdown->fired()) {
    // Each connection on a connection thread's context in turn. Named: no
    // temporary inside a co_await.
    auto strand = asio::make_strand(runtime.connection_io());
    tcp::socket socket = co_await acceptor.async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (table_full(ec)) {
      // The connection that found the table full is taken and closed, so
      // that it does not wake the loop again at once, and the loop rests.
      spare.shed_one_connection(acceptor.native_handle());
      pause.expires_after(kFullTablePause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (ec) continue;  // an accept error is dropped; a closed listener ends the loop at the check
    (void)platform::set_close_on_exec(socket.native_handle());
    asio::co_spawn(strand, serve_connection(std::move(socket), shared, connections), asio::detached);
  }

  // Stop, in order.
  co_await wait_finished(*closer);
  shared = DaemonShared{};
  // Each event stream ends with its last chunk, so that a reader learns the
  // daemon stopped rather than lost its connection: the streams saw the
  // signal and leave the hub once that chunk is written.
  for (auto until = std::chrono::steady_clock::now() + kStreamsEndLimit;
       events->has_readers() && std::chrono::steady_clock::now() < until;) {
    pause.expires_after(kStreamsEndLook);
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_await wait_finished(*watchdog);
  StopReason reason = watchdog->value ? StopReason::Idle : StopReason::Asked;
  co_await wait_finished(*saver);
  co_await wait_finished(*expiry);
  if (auto saved = sidecar_file->save(*sidecar); !saved) print_notice(saved.error());
  if (auto flushed = data_dir->flush(); !flushed) co_return Err(persist::wal_error_text(flushed.error()));
  co_return reason;
}

}  // namespace zelvane::daemon
