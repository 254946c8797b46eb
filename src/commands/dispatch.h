// The dispatcher: runs exactly one parsed `zelvane` command to its end and
// turns its outcome into an exit status and, on failure, one error line.
// It fixes the process-wide colour mode (first run of the process only),
// applies the machine policy's gate and the checks of a named data
// directory, then runs the subcommand's arm or handler. Runs on the caller's
// thread; several runs may overlap in one process.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/command.h"
#include "commands/output.h"
#include "persist/policy.h"
#include "platform/env.h"

namespace zelvane::commands {

// The largest hook event `autopilot hook` reads from standard input.
inline constexpr size_t kHookInputLimit = 4u << 20;

// What the dispatcher takes from the process; tests supply their own.
struct DispatchContext {
  const PolicyOutcome& policy;
  Output& out;  // results, under stdout_lock()
  Output& err;  // the failure line, under stderr_lock()
  platform::Env& env;
  int stdin_fd = 0;  // the hook event's source
};

// Runs the command under the process's machine policy, standard streams and
// environment; gives 0 or 1. A handler that failed because the reader of its
// results went away (a broken pipe) ends quietly with 0.
int32_t dispatch_command(Cli cli);
int32_t dispatch_command(Cli cli, const DispatchContext& context);

// The one failure line: "zelvane: {text}\n", or with `json` the compact
// object {"error": text} and a line feed. Written under stderr_lock().
void print_failure(Output& err, bool json, std::string_view text);

}  // namespace zelvane::commands
