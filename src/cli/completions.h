// Shell-completion scripts generated from the command model, for bash, zsh,
// fish, PowerShell and elvish. Hidden subcommands and options are never
// offered. Pure functions of the command table; any thread may call them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.h"
#include "zelvane/result.h"

namespace zelvane::cli {

enum class Shell { kBash, kElvish, kFish, kPowerShell, kZsh };

// "bash", "elvish", "fish", "powershell" or "zsh", in any letter case.
std::optional<Shell> shell_from_name(std::string_view name);

// The script that completes `bin` (the command's name) for `shell`.
std::string completion_script(Shell shell, const CommandSpec& root, std::string_view bin);

// One command level as the generators see it: only what is visible.
struct CompletionNode {
  std::vector<std::string> path;              // {"zelvane", "task", "add"}
  std::vector<const CommandSpec*> subcommands;  // visible ones, in help order
  std::vector<const ArgSpec*> options;        // own, then inherited globals
  std::vector<const ArgSpec*> positionals;
  bool has_version = false;  // -V/--version accepted here

  std::string key(std::string_view separator) const;  // "zelvane__task__add"
};
// "-x" (when the option has a short form), then "--long".
std::vector<std::string> option_words(const ArgSpec& option);
// The words of the node's options that take a value, in option order.
std::vector<std::string> value_option_words(const CompletionNode& node);
// `text` in single quotes, each quote doubled and line feeds made spaces
// (the quoting of PowerShell and elvish).
std::string quote_doubling(std::string_view text);

// Every visible command level, the root first, depth first in help order.
std::vector<CompletionNode> completion_nodes(const CommandSpec& root, std::string_view bin);

std::string bash_completion_script(const std::vector<CompletionNode>& nodes, std::string_view bin);
std::string zsh_completion_script(const std::vector<CompletionNode>& nodes, std::string_view bin);
std::string fish_completion_script(const std::vector<CompletionNode>& nodes, std::string_view bin);
std::string powershell_completion_script(const std::vector<CompletionNode>& nodes,
                                         std::string_view bin);
std::string elvish_completion_script(const std::vector<CompletionNode>& nodes,
                                     std::string_view bin);

// `zelvane completions <shell>`: writes the script for `shell_name` to
// `out`. Errors: "no completion script for `{}`", "cannot write output: {}".
Status<std::string> completions_command(std::ostream& out, std::string_view shell_name);

}  // namespace zelvane::cli
