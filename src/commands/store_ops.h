// Store operations of the command line on the in-process road (`--ephemeral`,
// and every line of `zelvane run`): the run's context, the completion of a
// command with what only this machine knows (a plan file's tasks), the run
// through the executor, and the printing of its result. Also the plan-file
// loader that `plan check` uses. Runs on the command's thread with standard
// output locked by the dispatcher.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/context.h"
#include "commands/output.h"
#include "exec/execute.h"
#include "records/plan_task.h"
#include "zelvane/store.h"

namespace zelvane::commands {

// The context of an in-process run: the resolved project namespace
// ("default" when it cannot be resolved), no client name, the project root of
// the working directory and fresh shared state (sidecar, board clock).
exec::ExecContext local_run_context(platform::Env& env = platform::Env::system());

struct LoadedPlan {
  std::vector<PlanTask> tasks;
  std::string shown_path;                // project-relative with "/", else the full path
  std::optional<std::string> plan_file;  // project-relative with "/"; none outside the project
};

// Reads, scans for credentials and checks the plan file named by `file`
// (relative to the working directory), else "zelvane-plan.toml" at the top of
// the project.
Result<LoadedPlan, std::string> load_plan_file(const std::optional<std::string>& file,
                                               const std::optional<std::string>& allow_secret,
                                               platform::Env& env = platform::Env::system());

// For `plan write`, the plan file's tasks and path go into the command;
// every other command is left as it is. A `put` whose importance is NaN or
// infinite is refused with the store's text for it.
Status<std::string> prepare_local_operation(Command& command, platform::Env& env = platform::Env::system());

// `--ephemeral`: the command, completed by prepare_local_operation, run on a
// fresh in-memory store whose default branch is "main"; nothing outlives it.
CommandStatus run_ephemeral_operation(const GlobalArgs& global, const Command& command, Output& out,
                                      const OutputStyle& style);

// Runs the command through the executor on `store` and prints its result.
CommandStatus run_local_operation(const std::shared_ptr<BranchStore>& store, const GlobalArgs& global,
                                  const Command& command, Output& out, const OutputStyle& style);

// With `json`: the value, compact, and a line feed, in one write. Without:
// the lines for a person, each followed by a line feed.
platform::OsStatus print_operation_output(Output& out, const Command& command, const exec::Output& result,
                                          bool json, const OutputStyle& style);

}  // namespace zelvane::commands
