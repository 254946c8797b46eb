// The plan commands that run in this process, without a daemon: `plan check`
// (a plan file's shape, ids and dependency order), `plan new` (a plan file
// started from a template) and `plan templates`. Called by the dispatcher on
// its thread, with standard output locked.
#pragma once

#include "cli/command.h"
#include "commands/context.h"
#include "commands/output.h"
#include "platform/env.h"

namespace zelvane::commands {

CommandStatus plan_check(Output& out, const command::Plan& plan, const plan_action::Check& check,
                         const GlobalArgs& global);
// Never replaces a file unless `--force` is given: without it the target is
// created exclusively, so a file that appears meanwhile is kept; with it the
// target (a symbolic link's target) is replaced whole, never truncated first.
CommandStatus plan_new(Output& out, const command::Plan& plan, const plan_action::New& options,
                       const GlobalArgs& global, platform::Env& env = platform::Env::system());
CommandStatus plan_templates(Output& out, const GlobalArgs& global, platform::Env& env = platform::Env::system());

}  // namespace zelvane::commands
