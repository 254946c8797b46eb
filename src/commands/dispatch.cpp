// The dispatcher and its table of handlers; see dispatch.h.
#include "commands/dispatch.h"

#include <string>

#include <nlohmann/json.hpp>

#include "autopilot/hook.h"
#include "commands/brain.h"
#include "commands/call.h"
#include "commands/completions.h"
#include "commands/context.h"
#include "commands/daemon_ops.h"
#include "commands/daemon_road.h"
#include "commands/demo.h"
#include "commands/doctor.h"
#include "commands/autopilot.h"
#include "commands/init_clients.h"
#include "commands/init_project.h"
#include "commands/plan.h"
#include "commands/mcp.h"
#include "commands/script.h"
#include "commands/store_ops.h"
#include "commands/serve.h"
#include "commands/tools.h"
#include "exec/execute.h"
#include "platform/streams.h"
#include "render/style.h"
#include "zelvane/utf8.h"

namespace zelvane::commands {
namespace {

render::OutputKind output_kind(const Cli& cli) {
  if (std::holds_alternative<command::Mcp>(cli.command) || std::holds_alternative<command::Serve>(cli.command) ||
      std::holds_alternative<command::CrashWriter>(cli.command)) {
    return render::OutputKind::kServer;
  }
  return cli.global.json ? render::OutputKind::kJson : render::OutputKind::kText;
}

// Standard input as text, at most kHookInputLimit bytes; a read failure ends
// the reading with what came before it, and bytes that are not UTF-8 give
// the empty text.
std::string read_hook_input(int fd) {
  std::string text;
  (void)platform::read_to_end(fd, text, kHookInputLimit);  // a failure keeps what came before it
  if (!is_valid_utf8(text)) text.clear();
  return text;
}

// Checks a `--data-dir` where it is read: refused when empty, made absolute.
Status<std::string> check_data_dir(std::optional<std::string>& data_dir, platform::Env& env) {
  auto checked = checked_data_dir_option(data_dir, env);
  if (!checked) return Err(std::move(checked).error());
  data_dir = std::move(checked).value();
  return {};
}

Status<std::string> check_data_dirs(Cli& cli, platform::Env& env) {
  ZELVANE_TRY(check_data_dir(cli.global.data_dir, env));
  return std::visit(
      [&](auto& command) -> Status<std::string> {
        if constexpr (requires { command.persist.data_dir; }) return check_data_dir(command.persist.data_dir, env);
        return {};
      },
      cli.command);
}

// The subcommands whose handlers are built with their own issues; until then
// they say so.
CommandError not_wired(const Command& command) {
  return CommandError("this build does not have the `" + exec::command_word(command) + "` command yet");
}

// The handlers that run with standard output locked, by subcommand.
struct Handlers {
  const Cli& cli;
  Output& out;
  render::ColourChoice choice;
  const OutputStyle& style;
  int stdin_fd;
  const PolicyOutcome& policy;

  CommandStatus operator()(const command::Completions& c) const { return completions_command(out, c.shell); }
  CommandStatus operator()(const command::Watch& watch) const {
    return watch_command(out, cli.global, watch.count, style);
  }
  CommandStatus operator()(const command::Tools& tools) const { return tools_command(out, tools.format); }
  CommandStatus operator()(const command::Init& init) const {
    if (init.project) return init_project(out, init, cli.global.json);
    return init_clients(out, init.dry_run, init.client, init.scope, cli.global.json, choice, platform::Env::system(),
                        registration_server_args(cli.global.data_dir, policy));
  }
  CommandStatus operator()(const command::Autopilot& autopilot) const {
    return autopilot_command(out, autopilot.action, cli.global, style);
  }
  CommandStatus operator()(const command::Doctor& doctor) const {
    return doctor_command(out, cli.global, doctor.verbose, policy);
  }
  CommandStatus operator()(const command::Brain& brain) const {
    return brain_command(out, cli.global, brain.no_open, choice, style);
  }
  CommandStatus operator()(const command::Plan& plan) const {
    if (const auto* check = std::get_if<plan_action::Check>(&plan.action)) {
      return plan_check(out, plan, *check, cli.global);
    }
    if (const auto* create = std::get_if<plan_action::New>(&plan.action)) {
      return plan_new(out, plan, *create, cli.global);
    }
    if (std::holds_alternative<plan_action::Templates>(plan.action)) return plan_templates(out, cli.global);
    return store_operation();  // write and show
  }
  CommandStatus operator()(const command::Run& run) const {
    return run_script(out, run.script, cli.global.branch, cli.global.json, style, stdin_fd);
  }
  CommandStatus operator()(const command::Call& call) const {
    return call_tool_command(out, call.tool, call.arguments, cli.global, choice);
  }
  template <typename Other>
  CommandStatus operator()(const Other&) const {
    if (exec::is_store_operation(cli.command)) return store_operation();
    return Err(not_wired(cli.command));
  }

  // With --ephemeral on a fresh in-memory store in this process; else
  // through the daemon of the data directory.
  CommandStatus store_operation() const {
    if (!cli.global.ephemeral) return run_via_daemon(cli.global, cli.command, out, style, choice);
    return run_ephemeral_operation(cli.global, cli.command, out, style);
  }
};

// The arms the dispatcher runs itself, before and without the lock on
// standard output: each writes on its own streams.
std::optional<CommandStatus> run_server_arm(const Cli& cli) {
  if (const auto* crash_writer = std::get_if<command::CrashWriter>(&cli.command)) {
    auto done = run_crash_writer(cli.global, *crash_writer);
    if (!done) return Err(CommandError(std::move(done).error()));
    return CommandStatus{};
  }
  if (const auto* serve = std::get_if<command::Serve>(&cli.command)) {
    auto done = run_serve(cli.global, *serve);
    if (!done) return Err(CommandError(std::move(done).error()));
    return CommandStatus{};
  }
  if (std::holds_alternative<command::Demo>(cli.command)) return demo_command(cli);
  if (const auto* mcp = std::get_if<command::Mcp>(&cli.command)) return mcp_command(stderr_output(), cli.global, *mcp);
  if (std::holds_alternative<command::Stop>(cli.command)) return stop_command(stdout_output(), cli.global);
  return std::nullopt;
}

}  // namespace

void print_failure(Output& err, bool json, std::string_view text) {
  std::string line;
  if (json) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["error"] = text;
    line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    line = "zelvane: ";
    line += text;
  }
  line += '\n';
  std::lock_guard lock(stderr_lock());
  (void)err.write(line);
}

int32_t dispatch_command(Cli cli, const DispatchContext& context) {
  const bool json = cli.global.json;
  const render::ColourChoice choice =
      render::colour_choice_from_text(cli.global.color).value_or(render::ColourChoice::kAuto);
  render::fix_colour_mode(render::ColourMode{choice, output_kind(cli)});

  if (!context.policy.ok() && !std::holds_alternative<command::Doctor>(cli.command)) {
    print_failure(context.err, json, policy_error_text(context.policy.error()));
    return 1;
  }

  // An installed hook must never break an agent: once the policy has loaded
  // it reads its event, prints nothing and ends with 0, whatever happens.
  if (const auto* autopilot = std::get_if<command::Autopilot>(&cli.command)) {
    if (const auto* hook = std::get_if<autopilot_action::Hook>(&autopilot->action)) {
      const std::string event = read_hook_input(context.stdin_fd);
      (void)autopilot::autopilot_hook(hook->client, event, context.env);
      return 0;
    }
  }
  if (auto checked = check_data_dirs(cli, context.env); !checked) {
    print_failure(context.err, json, checked.error());
    return 1;
  }

  (void)context.out.take_reader_gone();
  std::optional<CommandStatus> outcome = run_server_arm(cli);
  if (!outcome) {
    std::lock_guard lock(stdout_lock());
    const OutputStyle style = render::decide_term_style(choice, json, render::colour_support(context.env));
    outcome = std::visit(Handlers{cli, context.out, choice, style, context.stdin_fd, context.policy}, cli.command);
  }
  // A reader that went away (`zelvane log | head -1`) had what it wanted.
  if (outcome->ok() || context.out.take_reader_gone()) return 0;
  print_failure(context.err, json, outcome->error().text());
  return 1;
}

int32_t dispatch_command(Cli cli) {
  const PolicyOutcome policy = machine_policy();
  return dispatch_command(std::move(cli), DispatchContext{policy, stdout_output(), stderr_output(),
                                                          platform::Env::system(), platform::kStdinFd});
}

}  // namespace zelvane::commands
