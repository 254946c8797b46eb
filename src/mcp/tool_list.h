// The `tools` array of every `tools/list` answer (the in-process server, the
// daemon and the stdio proxy alike): the tool table in its order, each tool
// as MCP's tool record. Pure; any thread.
#pragma once

#include "mcp/jsonrpc.h"
#include "tools/table.h"

namespace zelvane::mcp {

// {"name", "title", "description", "inputSchema"}; nothing else is set.
Json to_mcp_tool(const tools::ToolDefinition& definition);

// Every definition, in table order.
Json collect_tool_list(std::vector<tools::ToolDefinition> definitions);

}  // namespace zelvane::mcp
