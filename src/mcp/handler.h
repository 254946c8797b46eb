// Handler: what one MCP session asks of the program. The message layer
// (mcp/session.h) reads and routes every message, answers the protocol's own
// methods and the tool and prompt listings, and calls a Handler for the rest.
// The in-process server (MemoryServer), the daemon's /mcp sessions and the
// stdio proxy each implement it once. A session may call every method from
// several of its tasks at once, on any runtime thread; implementations guard
// their own state.
#pragma once

#include <string>

#include "mcp/jsonrpc.h"
#include "mcp/server_info.h"
#include "platform/runtime.h"

namespace zelvane::mcp {

class Handler {
 public:
  virtual ~Handler() = default;

  // The description as it stands now (default protocol version, the
  // instructions of the session's namespace at this moment).
  virtual ServerInfo server_info() = 0;

  // An `initialize` request's parameters, before it is answered: the client's
  // name and capabilities (the `zelvane/session` capability among them).
  virtual void initialize(const Json& params) = 0;

  // The `clientInfo` that a request made under a stateless revision carries
  // in its `_meta` (an object with a string `name`), before that request is
  // handled: such a client is named by its requests, as it never sends
  // `initialize`. A session that already has a name keeps it.
  virtual void request_client_info(const Json& client_info) = 0;

  // The project namespace that prompts are rendered for.
  virtual std::string prompt_namespace() = 0;

  // One tool call: the tool's name, its arguments (an object; empty when the
  // request had none) and the request's whole parameters. Gives the
  // `tools/call` result object (content, structuredContent, isError), or a
  // JSON-RPC error for a call that names no tool or does not fit it. Store
  // work inside must run on the runtime's blocking pool.
  virtual platform::Task<Result<Json, RpcError>> call_tool(std::string name, Json arguments, Json params) = 0;
};

}  // namespace zelvane::mcp
