// The proxy's daemon slot, its supervised calls and lease keepers; see proxy_state.h.
#include "client/proxy_state.h"

#include <limits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zelvane::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Keeps a lease of 0 or very few milliseconds' half from turning the keeper into a loop without
// pause: 0 seconds would otherwise give a wait of 0.
constexpr auto kShortestLeaseInterval = 250ms;

std::string could_not_start(const std::string& text) {
  return "the Zelvane daemon could not be started: " + text +
         ". Run `zelvane doctor` to see the state of the data directory.";
}

std::string could_not_restart(const std::string& text) {
  return "the Zelvane daemon stopped and could not be restarted: " + text +
         ". Run `zelvane doctor` to see the state of the data directory.";
}

mcp::RpcError internal_error(std::string message) {
  return mcp::RpcError(mcp::ErrorCode::kInternalError, std::move(message));
}

// Its coroutines use the members after suspending, so the connector must stay alive until they
// finish; the ProxySession copy each caller holds sees to that.
class StartingConnector final : public DaemonConnector {
 public:
  StartingConnector(platform::Runtime& runtime, ConnectorSettings settings)
      : runtime_(runtime), settings_(std::move(settings)) {}

  Task<Result<std::shared_ptr<DaemonSession>, std::string>> connect(ConnectRequest request) override {
    co_return co_await connect_daemon(runtime_, settings_, std::move(request));
  }

  Task<bool> endpoint_changed(const DaemonSession& session) override {
    // Port and token are copied before the wait, so the comparison afterwards needs nothing more
    // from the session.
    const uint16_t port = session.port();
    const std::string token = session.token();
    auto read = [dir = settings_.data_dir] { return running_daemon_version(dir); };
    auto running = co_await runtime_.run_blocking(std::move(read));
    // A failed lookup and no running daemon both count as unchanged, which makes
    // supervise_daemon_call report the first error instead of sending again.
    if (!running || !*running) co_return false;
    const Endpoint& now = **running;
    // An endpoint that lacks its port or its token proves no replacement, so both must be present
    // before either is compared.
    co_return now.port.has_value() && now.token.has_value() && (*now.port != port || *now.token != token);
  }

 private:
  platform::Runtime& runtime_;
  const ConnectorSettings settings_;
};

std::optional<std::string> agent_branch_now(const ProxySession& proxy) {
  std::lock_guard lock(proxy.agent_branch->mu);
  return proxy.agent_branch->name;
}

// Clears the name only while it is still `branch`: another call's result may have noted a
// different one during the checkout, and that newer name must stay.
void forget_agent_branch(const ProxySession& proxy, const std::string& branch) {
  std::lock_guard lock(proxy.agent_branch->mu);
  if (proxy.agent_branch->name == branch) proxy.agent_branch->name.reset();
}

// The result's structured content, when it is an object.
const ordered_json* structured_content(const ordered_json& result) {
  if (!result.is_object()) return nullptr;
  auto content = result.find("structuredContent");
  return content == result.end() || !content->is_object() ? nullptr : &*content;
}

// Notes the branch a result says the agent is on.
void note_agent_branch(const ProxySession& proxy, const ordered_json& result) {
  const ordered_json* content = structured_content(result);
  if (content == nullptr) return;
  auto branch = content->find("current_branch");
  // A result without a string here leaves the earlier name in place, so tools that say nothing of
  // branches do not lose it.
  if (branch == content->end() || !branch->is_string()) return;
  std::lock_guard lock(proxy.agent_branch->mu);
  proxy.agent_branch->name = branch->get<std::string>();
}

ordered_json checkout_call(const std::string& branch) {
  ordered_json call = ordered_json::object();
  call["name"] = "zelvane_checkout";
  call["arguments"] = ordered_json{{"name", branch}};
  return call;
}

// Whether a checkout's result says the session is now on `branch`.
bool switched_to(const ordered_json& result, const std::string& branch) {
  const ordered_json* content = structured_content(result);
  if (content == nullptr) return false;
  // `find` is fine on `result` here because structured_content returned non-null only for an
  // object. An error flag outweighs a matching branch name in the content.
  if (auto error = result.find("isError"); error != result.end() && *error == true) return false;
  auto now = content->find("current_branch");
  return now != content->end() && *now == branch;
}

bool renewed(const ordered_json& result) {
  const ordered_json* content = structured_content(result);
  if (content == nullptr) return false;
  auto flag = content->find("renewed");
  // Only the boolean true counts; a missing flag or the string "true" reads as not renewed and
  // ends the keeper.
  return flag != content->end() && *flag == true;
}

}  // namespace

std::shared_ptr<DaemonConnector> make_daemon_connector(platform::Runtime& runtime, ConnectorSettings settings) {
  return std::make_shared<StartingConnector>(runtime, std::move(settings));
}

Task<Result<std::shared_ptr<DaemonSession>, std::string>> connect_daemon(platform::Runtime& runtime,
                                                                         const ConnectorSettings& settings,
                                                                         ConnectRequest request) {
  auto start = [settings] {
    return start_daemon(settings.data_dir, settings.launch, settings.idle_timeout_seconds, &report_start_progress);
  };
  // Held in an optional because it is filled inside the try block and read after it. An exception
  // from the blocking job becomes text here, while start_daemon's own failure is handled below.
  std::optional<Result<Endpoint, StartError>> started;
  try {
    started.emplace(co_await runtime.run_blocking(std::move(start)));
  } catch (...) {
    co_return Err("the daemon lookup task failed: " + platform::exception_text(std::current_exception()));
  }
  if (!*started) co_return Err(start_error_text(started->error()));
  TransportFactory transport = http_transport;
  auto opened = co_await connect_daemon_session(started->value(), std::move(request), std::move(transport));
  if (!opened) co_return Err(fmt_daemon_error(opened.error()));
  co_return std::move(opened).value();
}

std::optional<std::string> current_client_name(const ProxySession& proxy) {
  std::lock_guard lock(proxy.client_name->mu);
  return proxy.client_name->name;
}

// Reads the client name at each connect, so a name that was set after the first session opened
// still reaches the next one.
ConnectRequest build_connect_request(const ProxySession& proxy) {
  return ConnectRequest{proxy.ns, current_client_name(proxy), proxy.session_id};
}

Task<Result<std::shared_ptr<DaemonSession>, std::string>> daemon_session(ProxySession proxy) {
  DaemonSlot& slot = *proxy.daemon_slot;
  {
    // The common path takes the lock shared, so calls do not queue behind each other once a
    // session exists. The scope must end before the exclusive lock is requested, or this task
    // would wait for itself.
    co_await slot.lock.lock_shared();
    SharedLockGuard held(slot.lock);
    if (slot.session) co_return slot.session;
  }
  co_await slot.lock.lock();
  WriteLockGuard held(slot.lock);
  // Several first calls can wait for the exclusive lock together; the one that gets it first
  // connects and the others find its session here. A failed connect leaves the slot empty, so the
  // next call tries again.
  if (slot.session) co_return slot.session;
  ConnectRequest request = build_connect_request(proxy);
  auto opened = co_await proxy.connector->connect(std::move(request));
  if (!opened) co_return Err(std::move(opened).error());
  slot.session = *opened;
  co_return std::move(opened).value();
}

Task<Result<Reopened, std::string>> reconnect_daemon(ProxySession proxy) {
  DaemonSlot& slot = *proxy.daemon_slot;
  co_await slot.lock.lock();
  WriteLockGuard held(slot.lock);
  ConnectRequest request = build_connect_request(proxy);
  auto opened = co_await proxy.connector->connect(std::move(request));
  if (!opened) co_return Err(std::move(opened).error());
  Reopened reopened{std::move(opened).value(), std::nullopt};
  if (std::optional<std::string> branch = agent_branch_now(proxy)) {
    // Sent directly and not through supervise_daemon_call, which would ask for the slot's lock
    // that is held exclusively here and never get it.
    auto switched = co_await call_daemon_tool(*reopened.session, checkout_call(*branch));
    if (!switched) co_return Err(fmt_daemon_error(switched.error()));
    if (!switched_to(*switched, *branch)) {
      // Told once; from now on the agent is where the new session is.
      forget_agent_branch(proxy, *branch);
      reopened.lost_branch = std::move(branch);
    }
  }
  // Stored last, so no other call can pick up the new session before it is on the agent's branch.
  slot.session = reopened.session;
  co_return std::move(reopened);
}

std::string lost_branch_text(std::string_view branch) {
  return "the Zelvane daemon lost this session (it stopped, or it forgot a session left idle), and the branch `" +
         std::string(branch) +
         "` you were on no longer exists, so this call was not sent and nothing was written. The new session is on "
         "the default branch: check out or fork the branch you mean, then call again.";
}

mcp::RpcError daemon_error_to_mcp(const DaemonError& error) {
  if (error.kind == DaemonError::Kind::Reported) {
    mcp::RpcError reported;
    // The code is range-checked before it is narrowed to int: 3000000000 would not fit and becomes
    // the internal error code, while -32602 passes unchanged.
    reported.code = error.code < std::numeric_limits<int>::min() || error.code > std::numeric_limits<int>::max()
                        ? static_cast<int>(mcp::ErrorCode::kInternalError)
                        : static_cast<int>(error.code);
    reported.message = error.text;
    return reported;
  }
  return internal_error(fmt_daemon_error(error));
}

// A tool call may write, so one that perhaps reached the daemon is not repeated: an unreachable
// daemon counts only with `not_sent` set.
bool may_send_again(const DaemonError& error) {
  return (error.kind == DaemonError::Kind::Unreachable && error.not_sent) ||
         error.kind == DaemonError::Kind::SessionGone;
}

Task<Result<ordered_json, mcp::RpcError>> supervise_daemon_call(ProxySession proxy, ordered_json call) {
  auto session = co_await daemon_session(proxy);
  if (!session) co_return Err(internal_error(could_not_start(session.error())));
  // `call` is passed without a move because the second attempt may need it intact.
  auto first = co_await call_daemon_tool(**session, call);
  if (first) {
    note_agent_branch(proxy, *first);
    co_return std::move(first).value();
  }
  bool again = may_send_again(first.error());
  // A 401 from a daemon that was replaced (another port or token in the
  // endpoint file) did not run the call: a new session reaches the new one.
  if (!again && first.error().token_rejected) again = co_await proxy.connector->endpoint_changed(**session);
  if (!again) co_return Err(daemon_error_to_mcp(first.error()));
  auto fresh = co_await reconnect_daemon(proxy);
  if (!fresh) co_return Err(internal_error(could_not_restart(fresh.error())));
  // Tested before the second send, since the new session is on the default branch and a write
  // would land there. The name is already forgotten, so the agent's next call goes through on that
  // session.
  if (fresh->lost_branch) co_return Err(internal_error(lost_branch_text(*fresh->lost_branch)));
  auto second = co_await call_daemon_tool(*fresh->session, call);
  if (second) {
    note_agent_branch(proxy, *second);
    co_return std::move(second).value();
  }
  // A second call that went out but got no answer did reach the daemon.
  const DaemonError& error = second.error();
  // Kept apart from the text below, which says the daemon could not be reached; here the call may
  // have run.
  if (error.kind == DaemonError::Kind::Unreachable && !error.not_sent)
    co_return Err(internal_error(fmt_daemon_error(error)));
  co_return Err(internal_error("the Zelvane daemon stopped, was restarted, and still could not be reached: " +
                               fmt_daemon_error(error)));
}

std::chrono::milliseconds lease_keeper_interval(uint64_t lease_seconds) {
  // The timer counts in the clock's nanoseconds: the longest wait it can hold.
  constexpr uint64_t kLongest =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::duration::max()).count()) / 2;
  // Comparing with kLongest / 500 avoids overflow in the multiplication. 60 seconds gives 30000
  // ms; a huge lease gives kLongest, half the clock's range, which leaves room for adding the
  // present time.
  const uint64_t half = lease_seconds > kLongest / 500 ? kLongest : lease_seconds * 500;
  return std::max<std::chrono::milliseconds>(std::chrono::milliseconds(static_cast<int64_t>(half)),
                                             kShortestLeaseInterval);
}

// The parameters are taken by value because the task can outlive its caller's variables. `id` and
// `ns` go to the daemon; `key` serves only to remove the entry from `lease_keys`.
Task<void> lease_keeper(ProxySession proxy, std::string key, std::string id, std::optional<std::string> ns,
                        std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The wait comes first, so the first renewal is one interval after the start.
    timer.expires_after(interval);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    ordered_json args = ordered_json::object();
    args["action"] = "renew";
    args["id"] = id;
    if (ns) args["namespace"] = *ns;
    ordered_json call = ordered_json::object();
    call["name"] = "zelvane_task";
    call["arguments"] = std::move(args);
    // A supervised call lets a renewal survive a daemon restart, as a tool call does. An error and
    // an answer without "renewed" true both end the loop.
    auto result = co_await supervise_daemon_call(proxy, std::move(call));
    if (!result || !renewed(*result)) break;
  }
  // Every break leads here, and the mutex is taken only after the last wait.
  std::lock_guard lock(proxy.lease_keys->mu);
  proxy.lease_keys->keys.erase(key);
}

}  // namespace zelvane::client
