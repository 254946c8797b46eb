// Handler: what one MCP session asks of the program. The message layer
// (mcp/session.h) reads and routes every message, answers the protocol's own
// methods and the tool and prompt listings, and calls a Handler for the rest.
// The in-process server (MemoryServer), the daemon's MCP sessions and the
// stdio proxy each implement it once. A session may call every method from
// several of its tasks at once, on any runtime thread; implementations guard
// their own state.
#pragma once

#include <string>
#include <string_view>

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
  // work inside must run on the runtime's blocking pool, unless the calling
  // thread is one that may block (blocking_allowed_here()).
  virtual platform::Task<Result<Json, RpcError>> call_tool(std::string name, Json arguments, Json params) = 0;

  // Whether a call of the tool `name` may be served to its end on a
  // transport's own thread, which reads no further message meanwhile (the
  // stdio server): for calls that never wait long. Default: none may.
  virtual bool serves_on_caller(std::string_view /*name*/) { return false; }
};

// Marks the calling thread, for the life of the scope, as a transport's own
// thread that may block on a request's store work (see serves_on_caller): a
// handler then runs that work where it is called instead of handing it to
// the blocking pool and waiting to be resumed. Never made on a runtime
// thread.
class BlockingAllowedHere {
 public:
  BlockingAllowedHere();
  ~BlockingAllowedHere();
  BlockingAllowedHere(const BlockingAllowedHere&) = delete;
  BlockingAllowedHere& operator=(const BlockingAllowedHere&) = delete;
};

// Whether the calling thread is inside a BlockingAllowedHere scope.
bool blocking_allowed_here();

}  // namespace zelvane::mcp
