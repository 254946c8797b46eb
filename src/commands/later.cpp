// The handlers of later subsystems; see later.h.
#include "commands/later.h"

namespace zelvane::commands {

std::string not_in_this_build(std::string_view command) {
  return "`" + std::string(command) + "` is not in this build yet";
}

CommandStatus init_clients(Output&, bool, const std::vector<std::string>&, std::string_view, bool) {
  return Err(CommandError(not_in_this_build("init")));
}

CommandStatus init_project(Output&, const command::Init&, bool) {
  return Err(CommandError(not_in_this_build("init --project")));
}

CommandStatus autopilot_command(Output&, const AutopilotAction& action, const GlobalArgs&, const OutputStyle&) {
  static constexpr const char* kWords[] = {"status", "on", "off", "rules", "check", "hook"};
  static_assert(std::size(kWords) == std::variant_size_v<AutopilotAction>);
  return Err(CommandError(not_in_this_build(std::string("autopilot ") + kWords[action.index()])));
}

std::string autopilot_hook(std::string_view, std::string_view) { return not_in_this_build("autopilot hook"); }

CommandStatus doctor_command(Output&, const GlobalArgs&, bool) {
  return Err(CommandError(not_in_this_build("doctor")));
}

CommandStatus brain_command(Output&, const GlobalArgs&, bool, render::ColourChoice, const OutputStyle&) {
  return Err(CommandError(not_in_this_build("brain")));
}

CommandStatus demo_command(const Cli&) { return Err(CommandError(not_in_this_build("demo"))); }

CommandStatus plan_check(Output&, const command::Plan&, const plan_action::Check&, const GlobalArgs&) {
  return Err(CommandError(not_in_this_build("plan check")));
}

CommandStatus plan_new(Output&, const command::Plan&, const plan_action::New&, const GlobalArgs&) {
  return Err(CommandError(not_in_this_build("plan new")));
}

CommandStatus plan_templates(Output&, const GlobalArgs&) {
  return Err(CommandError(not_in_this_build("plan templates")));
}

}  // namespace zelvane::commands
