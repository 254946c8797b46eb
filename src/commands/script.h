// `zelvane run <SCRIPT>`: a batch of store operations, one per line, against
// one in-memory store in this process. Runs on the command's thread with
// standard output locked by the dispatcher.
#pragma once

#include <string>
#include <string_view>

#include "commands/context.h"
#include "commands/output.h"

namespace zelvane::commands {

// The line with its comment cut: outside quotes, `#` ends it; quotes and
// backslashes are followed as the word splitter follows them.
std::string_view cut_script_comment(std::string_view line);

// Runs the script at `path` ("-": standard input, `stdin_fd`) on a fresh
// store: each line's own --branch, else `branch`. Without `json` each line's
// result is printed as it runs; with `json` one array of the results follows
// the last line. The first failing line ends the run: "line {}: {}".
CommandStatus run_script(Output& out, std::string_view path, const std::string& branch, bool json,
                         const OutputStyle& style, int stdin_fd = 0, platform::Env& env = platform::Env::system());

}  // namespace zelvane::commands
