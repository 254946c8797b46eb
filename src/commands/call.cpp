// `zelvane call`; see call.h.
#include "commands/call.h"

#include <memory>

#include "client/one_shot.h"
#include "commands/daemon_road.h"
#include "json/text.h"
#include "platform/runtime.h"
#include "tools/dispatch.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::commands {

namespace {

// The tool's result through the shared daemon, started when none runs.
Result<ordered_json, std::string> call_through_daemon(std::string_view tool, ordered_json args,
                                                      const GlobalArgs& global, std::string ns,
                                                      render::ColourChoice choice, platform::Env& env) {
  auto dir = command_data_dir(global, env);
  if (!dir) return Err(std::move(dir).error());
  auto endpoint = ensure_daemon(*dir, choice, env);
  if (!endpoint) return Err(std::move(endpoint).error());
  const std::filesystem::path root = project_root_of_cwd(env);
  upkeep::SourceHashCache hashes;
  auto started = platform::Runtime::start(1);
  if (!started) return Err(std::move(started).error());
  std::unique_ptr<platform::Runtime> runtime = std::move(started).value();
  client::OneShotCall call;
  call.tool = std::string(tool);
  call.arguments = std::move(args);
  call.endpoint = std::move(endpoint).value();
  call.ns = std::move(ns);
  call.project_root = root;
  call.hash_cache = &hashes;
  call.env = &env;
  auto ran = runtime->block_on(client::call_via_daemon(std::move(call)));
  if (!ran) return Err(std::move(ran).error());
  return std::move(ran).value();
}

}  // namespace

CommandStatus call_tool_command(Output& out, std::string_view tool, std::string_view arguments,
                                const GlobalArgs& global, render::ColourChoice choice, platform::Env& env) {
  auto parsed = parse_json_text(arguments);
  if (!parsed) return Err(CommandError("`arguments` is not valid JSON: " + parsed.error()));
  if (!parsed.value().is_object()) {
    return Err(CommandError("`arguments` must be a JSON object, got " + json_compact_text(parsed.value())));
  }
  auto ns = resolve_namespace(std::nullopt, env);
  if (!ns) return Err(CommandError(std::move(ns).error()));
  ordered_json value;
  if (global.ephemeral) {
    auto session = new_cli_tool_context(store_new("main"), ns.value().name);
    auto outcome = tools::call_tool(*session, tool, parsed.value());
    if (!outcome) return Err(CommandError(outcome.error().text()));
    value = std::move(outcome).value();
  } else {
    auto outcome = call_through_daemon(tool, std::move(parsed).value(), global, ns.value().name, choice, env);
    if (!outcome) return Err(CommandError(std::move(outcome).error()));
    value = std::move(outcome).value();
  }
  auto text = json_pretty_text(value);
  if (!text) return Err(CommandError("cannot render the result: " + text.error()));
  if (auto written = out.write(text.value() + "\n"); !written) return Err(write_error_text(written.error()));
  return {};
}

}  // namespace zelvane::commands
