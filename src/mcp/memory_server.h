// MemoryServer: the program's MCP handler over one ToolSession. It applies
// the client's `zelvane/session` capability at `initialize`, builds the
// server description from the session's namespace, and runs tool calls on
// the runtime's blocking pool (on the calling thread when that thread may
// block, and a brief call in place on a connection thread) through the tool
// layer, mapping each outcome to MCP's `tools/call` result or a JSON-RPC
// error. The in-process stdio server makes one; the daemon makes one per MCP
// session. Thread-safe: the session's fields carry their own locks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/handler.h"
#include "platform/runtime.h"
#include "tools/session.h"

namespace zelvane::mcp {

class MemoryServer final : public Handler {
 public:
  // `runtime` must outlive the server; `session` is shared with its maker.
  // `writes_wait_for_flush`: each write waits for a flush of the log shared
  // with other writers, so only reads are brief (tools::tool_call_is_brief).
  MemoryServer(platform::Runtime& runtime, std::shared_ptr<tools::ToolSession> session,
               bool writes_wait_for_flush = false);

  ServerInfo server_info() override;
  void initialize(const Json& params) override;
  // Names a session that has no name yet after the client.
  void request_client_info(const Json& client_info) override;
  std::string prompt_namespace() override;
  platform::Task<Result<Json, RpcError>> call_tool(std::string name, Json arguments, Json params) override;
  // Every tool but the one that may wait on commands (tools::tool_may_wait).
  bool serves_on_caller(std::string_view name) override;

  const std::shared_ptr<tools::ToolSession>& session() const { return session_; }

 private:
  platform::Runtime& runtime_;
  const std::shared_ptr<tools::ToolSession> session_;
  const bool writes_wait_for_flush_;
};

// Applies an `initialize` request's parameters to a session: the
// `zelvane/session` capability's `client`, `namespace` and `session`
// members, each ignored when malformed, else the client's own name.
void apply_session_capability(tools::ToolSession& session, const Json& params);

// The text trimmed of Unicode white space and cut to its first `limit`
// characters; nothing when it is empty after trimming.
std::optional<std::string> bounded_name(std::string_view text, size_t limit);

// The `tools/call` result of a tool's JSON value: one text item holding its
// compact text, the value as structured content, isError false.
Json tool_success_result(const Json& value);
// The same for a tool's error object, with isError true.
Json tool_error_result(const Json& error_object);

}  // namespace zelvane::mcp
