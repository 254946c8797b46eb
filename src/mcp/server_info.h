// The server's description: what `initialize` and `server/discover` answer
// with, in MCP's member names and order. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "mcp/protocol.h"

namespace zelvane::mcp {

inline constexpr std::string_view kServerName = "zelvane";
inline constexpr std::string_view kServerTitle = "Zelvane \xE2\x80\x94 branchable agent memory";

// The parts of the description that vary: the protocol version (the default
// until an `initialize` settles another) and the instructions of the
// session's namespace at the time it was built.
struct ServerInfo {
  std::string protocol_version{kDefaultProtocolVersion};
  std::string instructions;
};

// {"prompts": {}, "tools": {}}: no other capability is declared.
Json server_capabilities_json();

// {"name", "title", "version"}.
Json server_identity_json();

// The answer to `initialize`: protocolVersion, capabilities, serverInfo,
// instructions.
Json initialize_result(const ServerInfo& info);

// The answer to `server/discover`: supportedVersions, capabilities,
// serverInfo, instructions.
Json discovery_result(const ServerInfo& info);

}  // namespace zelvane::mcp
