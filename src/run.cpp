// The command's entry: the interrupt scope around one run, parsing, the
// printing of what the parser gives back, and the dispatch of the command.
#include "run.h"

#include "cli/command.h"
#include "cli/parse.h"
#include "commands/dispatch.h"
#include "commands/output.h"
#include "platform/interrupt.h"
#include "platform/std_descriptors.h"

namespace zelvane {

int32_t run_cli_main(std::vector<std::string> args) {
  platform::open_closed_standard_descriptors();
  platform::InterruptScope interrupts;
  cli::ParseOutcome parsed = cli::parse_command_line(args);
  if (parsed.ok()) return commands::dispatch_command(parsed.cli());
  const cli::ParseOutcome::Print& print = parsed.print();
  if (print.stream == cli::ParseOutcome::Stream::kStderr) {
    (void)commands::stderr_output().write(print.text);
    return print.status;
  }
  // A failed write of help or the version (a closed pipe included) is a
  // failure of the command.
  if (auto written = commands::stdout_output().write(print.text); !written) {
    commands::print_failure(commands::stderr_output(), false, "cannot write output: " + written.error().message);
    return 1;
  }
  return print.status;
}

}  // namespace zelvane
