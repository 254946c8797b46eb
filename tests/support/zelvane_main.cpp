// The `zelvane` command as a program of its own, for running the daemon and
// the command line under the sanitizers of the build that made it (the
// installed command runs inside Python, which those builds leave out).
#include <string>
#include <vector>

#include "run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return zelvane::run_cli_main(std::move(args));
}
