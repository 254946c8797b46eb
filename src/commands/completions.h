// `zelvane completions <shell>`: prints the shell-completion script that the
// command model generates. Runs on the dispatcher's thread with standard
// output locked.
#pragma once

#include <string_view>

#include "commands/context.h"
#include "commands/output.h"

namespace zelvane::commands {

// The script for "bash", "elvish", "fish", "powershell" or "zsh" (any letter
// case), written unchanged with no line end added; the program is always
// called "zelvane" in it. Errors: "no completion script for `{}`" naming the
// shell as written, "cannot write output: {}".
CommandStatus completions_command(Output& out, std::string_view shell_name);

}  // namespace zelvane::commands
