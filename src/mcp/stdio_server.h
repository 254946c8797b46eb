// The stdio transport of MCP and the server loop over it: one JSON-RPC
// message per line on standard input, one answer per line on standard
// output, requests served at once on the runtime and answered whole, in the
// order they finish. `server/discover` is answered from the description
// taken when serving began. Standard output carries nothing else.
//
// Called by the command that serves (`zelvane mcp --ephemeral`, the proxy)
// on its own thread, which it blocks until the session ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "mcp/handler.h"
#include "mcp/session.h"
#include "platform/runtime.h"
#include "zelvane/result.h"

namespace zelvane::mcp {

// The longest line read; a longer one is answered with an error and skipped
// without being kept (the daemon caps an MCP body the same).
inline constexpr size_t kMaxMessageBytes = size_t{4} << 20;

struct StdioOptions {
  int in_fd = 0;
  int out_fd = 1;
  // The words the two failure texts begin with: "MCP server" or "MCP proxy".
  std::string role = "MCP server";
  // How the handshake runs and what its failures say.
  Handshake handshake;
};

// Serves one session until the input ends, the client goes away or the
// runtime's shutdown signal fires (all three: success). Child processes its
// requests are still running then (acceptance commands) are killed with
// their groups before it waits for those requests to finish. Fails with
// "cannot start the <role>: {}" when the handshake fails, and with
// "the <role> stopped with an error: {}" when a request's task fails.
Status<std::string> run_stdio_mcp_server(platform::Runtime& runtime, std::shared_ptr<Handler> handler,
                                         const StdioOptions& options = {});

}  // namespace zelvane::mcp
