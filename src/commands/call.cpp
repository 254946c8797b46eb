// `zelvane call`; see call.h.
#include "commands/call.h"

#include "json/text.h"
#include "tools/dispatch.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::commands {

CommandStatus call_tool_command(Output& out, std::string_view tool, std::string_view arguments,
                                const GlobalArgs& global, render::ColourChoice, platform::Env& env) {
  auto parsed = parse_json_text(arguments);
  if (!parsed) return Err(CommandError("`arguments` is not valid JSON: " + parsed.error()));
  if (!parsed.value().is_object()) {
    return Err(CommandError("`arguments` must be a JSON object, got " + json_compact_text(parsed.value())));
  }
  auto ns = resolve_namespace(std::nullopt, env);
  if (!ns) return Err(CommandError(std::move(ns).error()));
  if (!global.ephemeral) {
    return Err(CommandError("this build does not have `call` through the daemon yet; add --ephemeral"));
  }
  auto session = new_cli_tool_context(store_new("main"), ns.value().name);
  auto outcome = tools::call_tool(*session, tool, parsed.value());
  if (!outcome) return Err(CommandError(outcome.error().text()));
  auto text = json_pretty_text(outcome.value());
  if (!text) return Err(CommandError("cannot render the result: " + text.error()));
  if (auto written = out.write(text.value() + "\n"); !written) return Err(write_error_text(written.error()));
  return {};
}

}  // namespace zelvane::commands
