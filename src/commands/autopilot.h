// `zelvane autopilot status|on|off|rules|check`: what autopilot does in this
// repository, switching it in the repository's autopilot file, the
// risky-command rules, and whether one command would fork memory. None of
// them starts a daemon. Called by the dispatcher on its thread, with standard
// output locked; `hook` never comes here (the dispatcher runs it).
#pragma once

#include "cli/command.h"
#include "commands/context.h"
#include "commands/output.h"
#include "platform/env.h"

namespace zelvane::commands {

CommandStatus autopilot_command(Output& out, const AutopilotAction& action, const GlobalArgs& global,
                                const OutputStyle& style, platform::Env& env = platform::Env::system());

}  // namespace zelvane::commands
