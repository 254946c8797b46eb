// Converting matched values into a `Command` and its nested actions (the
// generic conversion over the declarations of declare_*.cpp). Pure;
// any thread may call them. Errors carry the parser's kinds and the fixed
// messages ("a subcommand is required but one was not provided", ...); the
// caller gives them their command's usage context.
#pragma once

#include "cli/command.h"
#include "cli/matcher.h"
#include "cli/parse_error.h"
#include "zelvane/result.h"

namespace zelvane::cli {

// A conversion failure: kind and message only (no rendered text yet).
struct ConvertError {
  ParseErrorKind kind;
  std::string message;
};

// `parent` is the matches of the level that holds the subcommand (the root,
// or `task`/`plan`/`autopilot` for their actions).
Result<Command, ConvertError> command_from_matches(const Matches& parent);
Result<TaskAction, ConvertError> task_action_from_matches(const Matches& task);
Result<PlanAction, ConvertError> plan_action_from_matches(const Matches& plan);
Result<AutopilotAction, ConvertError> autopilot_action_from_matches(const Matches& autopilot);
// The five persistence options of `mcp`, `serve` and `crash-writer`;
// `ephemeral` off and `data_dir` absent.
Result<PersistArgs, ConvertError> persist_args_from_matches(const Matches& m);
Result<GlobalArgs, ConvertError> global_args_from_matches(const Matches& root);
Result<ScriptGlobalArgs, ConvertError> script_global_args_from_matches(const Matches& root);

}  // namespace zelvane::cli
