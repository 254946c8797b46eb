// The `tools` command.
#include "commands/tools.h"

#include <string>

#include "json/text.h"
#include "tools/table.h"
#include "tools/vendor.h"

namespace zelvane::commands {

CommandStatus tools_command(Output& out, std::string_view format) {
  auto vendor = tools::parse_tool_format(format);
  if (!vendor)
    return Err(CommandError("unknown format `" + std::string(format) + "`; expected openai, anthropic or gemini"));
  auto text = json_pretty_text(tools::vendor_tool_list(tools::tool_definitions(), *vendor));
  if (!text.ok()) return Err(CommandError("cannot render the tool definitions: " + text.error()));
  *text += '\n';
  if (auto written = out.write(*text); !written) return Err(write_error_text(written.error()));
  return {};
}

}  // namespace zelvane::commands
