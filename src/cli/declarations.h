// What the subcommand declarations (declare_*.cpp) give the rest of the
// command model: the grammar's subcommands and the persistence options, and
// each command's names. Built once on first use; any thread may call these.
#pragma once

#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/command_table.h"

namespace zelvane::cli {

// The 34 subcommands of `zelvane`, in help order.
std::vector<CommandSpec> command_specs();
std::vector<CommandSpec> task_action_specs();
std::vector<CommandSpec> plan_action_specs();
std::vector<CommandSpec> autopilot_action_specs();
// The persistence options of `mcp`, `serve` and `crash-writer`.
std::vector<ArgSpec> persist_arg_specs();

}  // namespace zelvane::cli

namespace zelvane {

// The command's name in the JSON form ("CrashWriter").
std::string_view command_name(const Command& command);
// The command as typed ("crash-writer").
std::string_view command_word(const Command& command);
// Whether the command is a store operation (declared with it).
bool command_is_store_operation(const Command& command);

}  // namespace zelvane
