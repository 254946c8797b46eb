// The stdio proxy's shared state and the rules by which a tool call reaches
// the daemon: the one daemon session that every call shares (opened on first
// use, starting the daemon when none runs), a call sent once more on a new
// session when the first certainly did not run, the branch the agent is on
// carried over to every new session, and the lease keepers that renew
// claimed tasks.
//
// Threads and locks: every tool call and every lease keeper is a task of the
// proxy's multi-threaded runtime working on its own ProxySession copy; the
// copies share the fields behind shared_ptr. Lock order: `daemon_slot`
// (written for a whole connect, the daemon start included) before
// `client_name` and `agent_branch`; `lease_keys`, `hash_cache` and
// `git_state` are taken alone.
// No blocking mutex is held across a wait.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "client/async_rw_lock.h"
#include "client/daemon_session.h"
#include "client/daemon_start.h"
#include "mcp/jsonrpc.h"
#include "persist/git.h"
#include "platform/runtime.h"
#include "upkeep/facts.h"

namespace zelvane::client {

// How the proxy opens a session with the daemon of its data directory. Shared
// and never changed after it is built; any thread may call it at any time.
class DaemonConnector {
 public:
  virtual ~DaemonConnector() = default;
  // A new session, starting the daemon first when none serves the directory;
  // or the failure as text.
  virtual Task<Result<std::shared_ptr<DaemonSession>, std::string>> connect(ConnectRequest request) = 0;
  // Whether the endpoint file now names another port or token than the
  // session's: the daemon that rejected its token was replaced.
  virtual Task<bool> endpoint_changed(const DaemonSession& session) = 0;
};

// What the connector of `zelvane mcp` captures.
struct ConnectorSettings {
  std::filesystem::path data_dir;
  LaunchCommand launch;
  uint64_t idle_timeout_seconds = 0;
};

// The connector that starts the daemon with start_daemon (on the runtime's
// blocking pool, its progress line on standard error) and opens the session
// over HTTP. `runtime` must outlive it.
std::shared_ptr<DaemonConnector> make_daemon_connector(platform::Runtime& runtime, ConnectorSettings settings);

// Opens a session the connector's way: the start step on the blocking pool
// (its failure "the daemon lookup task failed: {}" or the start error's
// text), then connect_daemon_session (its failure's display).
Task<Result<std::shared_ptr<DaemonSession>, std::string>> connect_daemon(platform::Runtime& runtime,
                                                                         const ConnectorSettings& settings,
                                                                         ConnectRequest request);

// The proxy's repository-following record (client/proxy_reports.h).
struct GitFollowState {
  persist::RepoDirs repo;                     // found once, when the proxy starts
  std::optional<uint64_t> cursor;             // HEAD reflog offset the daemon was told of
  std::optional<persist::GitHead> last_head;  // at the last follow report; none after a reset
  bool cursor_synced = false;                 // the cursor was set since start or the last reset
  bool reported = false;                      // a follow report was gathered at least once
};

struct DaemonSlot {
  AsyncRwLock lock;
  std::shared_ptr<DaemonSession> session;  // guarded by lock
};

struct LeaseKeys {
  std::mutex mu;
  std::set<std::string> keys;  // guarded by mu
};

struct ClientName {
  std::mutex mu;
  std::optional<std::string> name;  // guarded by mu
};

// The branch the agent is on, as the last result said (its
// `current_branch`); none before the first result. A new session is switched
// to it before any call is sent on it.
struct AgentBranch {
  std::mutex mu;
  std::optional<std::string> name;  // guarded by mu
};

struct GitState {
  std::mutex mu;
  std::optional<GitFollowState> state;  // guarded by mu; none outside a repository
};

struct ProxySession {
  std::string ns;
  std::string session_id;
  std::filesystem::path project_root;
  std::shared_ptr<DaemonSlot> daemon_slot;
  std::shared_ptr<DaemonConnector> connector;
  std::shared_ptr<ClientName> client_name;
  std::shared_ptr<upkeep::SourceHashCache> hash_cache;
  std::shared_ptr<LeaseKeys> lease_keys;
  std::shared_ptr<AgentBranch> agent_branch;
  std::shared_ptr<GitState> git_state;
  platform::Runtime* runtime = nullptr;  // the proxy's; outlives every copy
};

// The client name as it is now.
std::optional<std::string> current_client_name(const ProxySession& proxy);

// The ConnectRequest of a connect made now: namespace, client name, session id.
ConnectRequest build_connect_request(const ProxySession& proxy);

// The held session, opened first when none is held; or the connector's text.
Task<Result<std::shared_ptr<DaemonSession>, std::string>> daemon_session(ProxySession proxy);
// A new session that replaces the held one. It is switched to the agent's
// branch first; when that branch no longer exists, `lost_branch` names it
// and the session is left on the daemon's default branch.
struct Reopened {
  std::shared_ptr<DaemonSession> session;
  std::optional<std::string> lost_branch;
};
// Opens that session; or the connector's text, or the display of the switch's
// failure (the held one is then kept).
Task<Result<Reopened, std::string>> reconnect_daemon(ProxySession proxy);

// The agent's error for a call that was not sent because the branch it was on
// did not survive the lost session.
std::string lost_branch_text(std::string_view branch);

// The agent's error for a daemon error: the daemon's own code and message for
// a reported error, else -32603 and the error's display.
mcp::RpcError daemon_error_to_mcp(const DaemonError& error);

// Whether a first failure may be followed by a new session and a second send:
// the request certainly did not run.
bool may_send_again(const DaemonError& error);

// One tool call through the held session; a call that certainly did not run
// (no connection, a session the daemon forgot, a token a replaced daemon no
// longer accepts) is sent once more on a new session, on the agent's branch,
// and not at all when that branch is gone. The tool's result unexamined (its
// `current_branch` noted), or the agent's error.
Task<Result<ordered_json, mcp::RpcError>> supervise_daemon_call(ProxySession proxy, ordered_json call);

// Half the lease, at least 250 milliseconds; a lease too long to count in
// milliseconds waits as long as the clock can count.
std::chrono::milliseconds lease_keeper_interval(uint64_t lease_seconds);

// Renews a claimed task every `interval` until a renewal does not answer
// "renewed" true; then takes its key out of `lease_keys`.
Task<void> lease_keeper(ProxySession proxy, std::string key, std::string id, std::optional<std::string> ns,
                        std::chrono::milliseconds interval);

}  // namespace zelvane::client
