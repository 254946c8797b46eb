// The stdio MCP server of `zelvane mcp` without --ephemeral: it answers the
// handshake, the tool list and the prompts itself (no daemon needed), hands
// every tool call to the forwarding, and when its agent goes away closes the
// daemon session it opened. Called by the `mcp` command on its own thread,
// which run_stdio_proxy blocks until the agent closes standard input.
#pragma once

#include <memory>
#include <string>

#include "client/proxy_state.h"
#include "mcp/handler.h"
#include "mcp/stdio_server.h"
#include "platform/runtime.h"

namespace zelvane::client {

// The proxy's state at start: a fresh session id, the project root of the
// working directory (else the directory itself), nothing held.
ProxySession new_proxy_session(platform::Runtime& runtime, std::shared_ptr<DaemonConnector> connector,
                               std::string ns);

// The MCP handler of the proxy: its description, the agent's client name, the
// prompts' namespace, and tool calls forwarded to the daemon.
class ProxyHandler final : public mcp::Handler {
 public:
  explicit ProxyHandler(ProxySession proxy) : proxy_(std::move(proxy)) {}

  mcp::ServerInfo server_info() override;
  // Keeps `clientInfo.name`, trimmed, unless it is blank.
  void initialize(const mcp::Json& params) override;
  // The same name, when none is kept yet: the daemon session opened by the
  // first tool call carries it.
  void request_client_info(const mcp::Json& client_info) override;
  std::string prompt_namespace() override { return proxy_.ns; }
  platform::Task<Result<mcp::Json, mcp::RpcError>> call_tool(std::string name, mcp::Json arguments,
                                                             mcp::Json params) override;

 private:
  ProxySession proxy_;
};

// Serves the agent until standard input ends, then sends one DELETE for the
// daemon session when one was opened (waiting at most 2 seconds). The
// handshake ends with the answer to `initialize` (no
// `notifications/initialized` is awaited); before it, pings are answered. A
// client of a stateless revision (it discovers, or names that revision in
// its requests' `_meta`) needs no handshake, and its leaving after any
// request is a normal end. Fails with "cannot start the MCP proxy: {}"
// ("connection closed: initialize request" when the input ends first,
// "expect initialized request, but received: " and the message when another
// comes first) or "the MCP proxy stopped with an error: {}".
Status<std::string> run_stdio_proxy(platform::Runtime& runtime, ProxySession proxy,
                                    const mcp::StdioOptions& options = {.in_fd = 0, .out_fd = 1, .role = "MCP proxy"});

}  // namespace zelvane::client
