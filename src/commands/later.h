// The handlers of subsystems that come in a later phase of Zelvane: the
// autopilot hook. It has its final signature and, until its subsystem is
// built, fails with "`<command>` is not in this build yet". The README lists
// it under "What it does not do yet".
// Called by the dispatcher on its thread, with standard output locked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/context.h"
#include "commands/output.h"

namespace zelvane::commands {

// The failure text of a handler that this build does not have yet.
std::string not_in_this_build(std::string_view command);

// `zelvane autopilot hook`: one hook event of the client `client` as text;
// the dispatcher drops what it gives and always ends with status 0.
std::string autopilot_hook(std::string_view client, std::string_view event_text);

}  // namespace zelvane::commands
