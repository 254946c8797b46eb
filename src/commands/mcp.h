// `zelvane mcp`: the stdio MCP server that an agent's client launches. With
// `--ephemeral` it is a private server inside this process on a fresh
// in-memory store. The dispatcher runs it on its own thread, without the
// lock on standard output: standard output is the MCP channel, and the one
// notice goes to standard error.
#pragma once

#include "cli/command.h"
#include "commands/context.h"
#include "commands/output.h"

namespace zelvane::commands {

// Serves until the client closes standard input (or SIGINT/SIGTERM asks it to
// stop); fails with the server's error text ("cannot start the MCP server:
// {}", "the MCP server stopped with an error: {}") or the set-up's.
CommandStatus mcp_command(Output& err, const GlobalArgs& global, const command::Mcp& mcp);

}  // namespace zelvane::commands
