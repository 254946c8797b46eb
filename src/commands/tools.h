// `zelvane tools --format <vendor>`: prints the tool table in a vendor's
// function-calling shape, for models that do not speak MCP. Runs on the
// dispatcher's thread with standard output locked.
#pragma once

#include <string_view>

#include "commands/context.h"
#include "commands/output.h"

namespace zelvane::commands {

// The document indented by two spaces and a line feed. Errors: "unknown
// format `{}`; expected openai, anthropic or gemini" naming the word as
// written, "cannot render the tool definitions: {}", "cannot write output: {}".
CommandStatus tools_command(Output& out, std::string_view format);

}  // namespace zelvane::commands
