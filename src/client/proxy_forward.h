// An agent's tool call as the stdio proxy forwards it: completed with what
// only the project's machine knows (the source hashes of a put, the
// acceptance run of a task's done), sent through supervise_daemon_call, and
// finished here (a lease keeper after a claim, the facts of the result
// re-checked against the project's files, marked and reported). Runs in the
// task the stdio server starts for the request, on its own ProxySession copy.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <cstdint>
#include <optional>
#include <string>

#include "client/proxy_state.h"
#include "mcp/jsonrpc.h"

namespace zelvane::client {

// The agent's answer: a tool result, or an MCP error. `arguments` is the
// call's arguments object, `params` the request's whole parameters.
Task<Result<ordered_json, mcp::RpcError>> forward_tool_call(ProxySession proxy, std::string name,
                                                            ordered_json arguments, ordered_json params);

// Starts a lease keeper for `key` unless one runs already.
void start_lease_keeper(const ProxySession& proxy, std::string key, std::string id, std::optional<std::string> ns,
                        uint64_t lease_seconds);

// Whether a daemon's answer reads as a tool result: an object with a
// "content" array, "structuredContent" an object and "isError" a flag when
// present.
bool is_tool_result(const ordered_json& answer);

}  // namespace zelvane::client
