// A scripted MCP client of `zelvane demo`: it opens a session with the demo's
// daemon the way the stdio proxy does, under the client name of the client it
// stands in for, adds the hashes of a put's source files, reports the
// freshness of the facts it reads, and closes the session. It never starts
// the daemon, runs no acceptance command and adds nothing to claims.
// An agent belongs to one task on the demo's single-threaded runtime and makes
// one request at a time.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/daemon_session.h"
#include "json/value.h"
#include "records/client_registry.h"
#include "records/endpoint.h"
#include "upkeep/facts.h"
#include "zelvane/result.h"

namespace zelvane::client {

// The name an agent with this label introduces itself under: the first MCP
// name (trailing "*" removed) of the registry client whose display name
// equals the label, ASCII letters compared without case; the label itself
// when no client matches or the match lists no MCP name.
std::string client_mcp_name(std::string_view label, const std::vector<toml::Client>& clients);
std::string client_mcp_name(std::string_view label);  // the compiled-in registry

struct DemoAgent {
  std::shared_ptr<DaemonSession> session;
  std::string label;
  std::string client;  // client_mcp_name of the label
  std::string ns;
  std::filesystem::path root;  // the repository that source paths are relative to
  std::shared_ptr<upkeep::SourceHashCache> hashes;
};

// Opens the session: namespace, client name and the session value
// "fake-<client>-<pid>" travel in `zelvane/session`. Error: the connection's text.
Task<Result<DemoAgent, std::string>> agent_connect(const Endpoint& endpoint, std::string label, std::string ns,
                                                   std::filesystem::path root,
                                                   TransportFactory transport = http_transport);

// One tool call: the structured content (null when there is none) with its
// facts marked; or the request's error text, or "`<tool>` failed: <reason>"
// for a result flagged as an error.
Task<Result<ordered_json, std::string>> agent_call_tool(DemoAgent& agent, std::string tool, ordered_json arguments);

// Asks the daemon to drop the session (at most 2 seconds); never fails.
Task<void> agent_close(DemoAgent agent);

}  // namespace zelvane::client
