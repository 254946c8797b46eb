// The `zelvane` command's entry: takes the argument list (the program's name
// first), parses it, runs the one command and gives its exit status.
// Any thread may call it, several at once; it touches no Python object and
// runs as long as the command runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvane {

// Runs the command line `args` (args[0] is the program's name, never an
// argument) and gives the exit status: 0 for success (also when help or the
// version was printed), 1 when the arguments could not be parsed or the
// command failed. Results go to file descriptor 1, failures to 2, each
// failure as one line beginning "zelvane: ".
//
// A standard descriptor (0 to 2) that is closed is first opened on /dev/null.
// While it runs, SIGPIPE is ignored (a closed output is an output error, not
// a death); SIGINT and SIGTERM stop a long-running command cleanly and end a
// short one at once; the caller's handling of both is back when the last
// concurrent run returns.
int32_t run_cli_main(std::vector<std::string> args);

}  // namespace zelvane
