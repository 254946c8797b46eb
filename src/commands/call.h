// `zelvane call <tool> [arguments]`: one MCP tool call, its result printed as
// JSON indented by two spaces. In process (`--ephemeral`) on a fresh store;
// through the daemon otherwise. Runs on the command's thread with standard
// output locked by the dispatcher.
#pragma once

#include <string_view>

#include "cli/command.h"
#include "commands/context.h"
#include "commands/output.h"

namespace zelvane::commands {

// Errors: "`arguments` is not valid JSON: {}", "`arguments` must be a JSON
// object, got {}", the namespace's refusal, the tool's error text, "cannot
// render the result: {}", "cannot write output: {}".
CommandStatus call_tool_command(Output& out, std::string_view tool, std::string_view arguments,
                                const GlobalArgs& global, render::ColourChoice choice,
                                platform::Env& env = platform::Env::system());

}  // namespace zelvane::commands
