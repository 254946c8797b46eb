// The stdio proxy server; see stdio_proxy.h.
#include "client/stdio_proxy.h"

#include "client/proxy_forward.h"
#include "client/proxy_reports.h"
#include "mcp/prompts.h"
#include "persist/namespace.h"
#include "platform/interrupt.h"
#include "platform/unicode.h"
#include "tools/session.h"

namespace zelvane::client {
namespace {

// The proxy serves as soon as it has answered `initialize`.
mcp::Handshake proxy_handshake() {
  mcp::Handshake handshake;
  handshake.awaits_initialized = false;
  handshake.input_ended = "connection closed: initialize request";
  handshake.before_initialize = "expect initialized request, but received: ";
  return handshake;
}

}  // namespace

ProxySession new_proxy_session(platform::Runtime& runtime, std::shared_ptr<DaemonConnector> connector,
                               std::string ns) {
  platform::Env& env = platform::Env::system();
  std::filesystem::path cwd;
  if (auto here = env.current_dir()) cwd = std::move(here).value();
  std::filesystem::path root = cwd;
  if (!cwd.empty()) {
    if (auto found = persist::find_project_root(cwd, env)) root = std::move(*found);
  }
  ProxySession proxy;
  proxy.ns = std::move(ns);
  proxy.session_id = tools::new_session_id();
  proxy.project_root = std::move(root);
  proxy.daemon_slot = std::make_shared<DaemonSlot>();
  proxy.connector = std::move(connector);
  proxy.client_name = std::make_shared<ClientName>();
  proxy.hash_cache = std::make_shared<upkeep::SourceHashCache>();
  proxy.lease_keys = std::make_shared<LeaseKeys>();
  proxy.agent_branch = std::make_shared<AgentBranch>();
  proxy.git_state = std::make_shared<GitState>();
  proxy.git_state->state = new_git_follow_state(proxy.project_root);
  proxy.runtime = &runtime;
  return proxy;
}

mcp::ServerInfo ProxyHandler::server_info() {
  return mcp::ServerInfo{std::string(mcp::kDefaultProtocolVersion), mcp::server_instructions(proxy_.ns)};
}

namespace {

// The trimmed `name` of a `clientInfo` record; nothing when it has none or
// it is blank.
std::optional<std::string> client_record_name(const mcp::Json& info) {
  if (!info.is_object()) return std::nullopt;
  auto name = info.find("name");
  if (name == info.end() || !name->is_string()) return std::nullopt;
  std::string_view trimmed = platform::trim_whitespace(name->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

void ProxyHandler::initialize(const mcp::Json& params) {
  if (!params.is_object()) return;
  auto info = params.find("clientInfo");
  if (info == params.end()) return;
  auto name = client_record_name(*info);
  if (!name) return;
  std::lock_guard lock(proxy_.client_name->mu);
  proxy_.client_name->name = std::move(*name);
}

void ProxyHandler::request_client_info(const mcp::Json& client_info) {
  auto name = client_record_name(client_info);
  if (!name) return;
  std::lock_guard lock(proxy_.client_name->mu);
  if (!proxy_.client_name->name) proxy_.client_name->name = std::move(*name);
}

platform::Task<Result<mcp::Json, mcp::RpcError>> ProxyHandler::call_tool(std::string name, mcp::Json arguments,
                                                                         mcp::Json params) {
  co_return co_await forward_tool_call(proxy_, std::move(name), std::move(arguments), std::move(params));
}

Status<std::string> run_stdio_proxy(platform::Runtime& runtime, ProxySession proxy,
                                    const mcp::StdioOptions& options) {
  std::shared_ptr<DaemonSlot> slot = proxy.daemon_slot;
  auto handler = std::make_shared<ProxyHandler>(std::move(proxy));
  mcp::StdioOptions serving = options;
  serving.handshake = proxy_handshake();
  Status<std::string> served;
  {
    // Ctrl-C and SIGTERM end the session as the end of input would.
    platform::StopWatch watch([&runtime] { runtime.shutdown().fire(); });
    served = mcp::run_stdio_mcp_server(runtime, handler, serving);
  }
  // A connect still running holds the slot for writing: the session it opens
  // is closed too.
  auto close = [](std::shared_ptr<DaemonSlot> held) -> Task<void> {
    std::shared_ptr<DaemonSession> session;
    {
      co_await held->lock.lock_shared();
      SharedLockGuard guard(held->lock);
      session = held->session;
    }
    if (session) co_await close_daemon_session(*session);
  };
  (void)runtime.block_on(close(std::move(slot)));
  return served;
}

}  // namespace zelvane::client
