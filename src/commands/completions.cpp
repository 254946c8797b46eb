// `zelvane completions`; see completions.h.
#include "commands/completions.h"

#include <string>

#include "cli/command_table.h"
#include "cli/completions.h"

namespace zelvane::commands {

CommandStatus completions_command(Output& out, std::string_view shell_name) {
  const auto shell = cli::shell_from_name(shell_name);
  if (!shell) return Err(CommandError("no completion script for `" + std::string(shell_name) + "`"));
  if (auto written = out.write(cli::completion_script(*shell, cli::cli_command(), "zelvane")); !written) {
    return Err(write_error_text(written.error()));
  }
  return {};
}

}  // namespace zelvane::commands
