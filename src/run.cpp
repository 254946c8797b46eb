// The command's entry: signal set-up around one run, parsing, and the
// printing of what the parser gives back.
#include "run.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>
#include <variant>
#include <unistd.h>

#include "cli/command.h"
#include "cli/parse.h"
#include "serve.h"

namespace zelvane {
namespace {

// Keeps the caller's SIGINT/SIGTERM handling (Python's, when the command runs
// inside an interpreter) across a run: the first of concurrent runs saves it,
// the last one puts it back, so a command may install its own Ctrl-C handling
// freely. SIGPIPE is ignored process-wide and stays so.
class SignalScope {
 public:
  SignalScope() {
    std::lock_guard lock(mu_);
    if (depth_++ == 0) {
      sigaction(SIGINT, nullptr, &saved_int_);
      sigaction(SIGTERM, nullptr, &saved_term_);
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, nullptr);
    }
  }
  ~SignalScope() {
    std::lock_guard lock(mu_);
    if (--depth_ == 0) {
      sigaction(SIGINT, &saved_int_, nullptr);
      sigaction(SIGTERM, &saved_term_, nullptr);
    }
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  static inline std::mutex mu_;
  static inline int depth_ = 0;
  static inline struct sigaction saved_int_ {};
  static inline struct sigaction saved_term_ {};
};

std::string errno_text(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);  // GNU form: gives the text
}

// Writes all of `text` to `fd`; gives 0 or the errno of the failed write.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// One failure line on standard error.
int32_t fail(std::string_view message) {
  std::string line = "zelvane: ";
  line += message;
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
  return 1;
}

// Prints a result on standard output; a failed write (a closed pipe
// included) is the command's failure.
int32_t print_result(std::string_view text, int32_t status) {
  if (int err = write_all(STDOUT_FILENO, text); err != 0)
    return fail("cannot write output: " + errno_text(err));
  return status;
}

// The subcommand's word as the user types it: "CrashWriter" -> "crash-writer".
std::string subcommand_word(const Command& command) {
  std::string word;
  for (const char* c = kCommandVariantNames[command.index()]; *c != '\0'; ++c) {
    if (std::isupper(static_cast<unsigned char>(*c)) && !word.empty()) word += '-';
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  return word;
}

// Runs one parsed command. Each subcommand is wired in here as its handler
// is built; until then the command says that this build lacks it.
int32_t dispatch(const Cli& cli) {
  if (const auto* crash_writer = std::get_if<command::CrashWriter>(&cli.command)) {
    auto done = run_crash_writer(cli.global, *crash_writer);
    return done ? 0 : fail(done.error());
  }
  return fail("this build does not have the `" + subcommand_word(cli.command) + "` command yet");
}

}  // namespace

int32_t run_cli_main(std::vector<std::string> args) {
  SignalScope signals;
  cli::ParseOutcome parsed = cli::parse_command_line(args);
  if (parsed.ok()) return dispatch(parsed.cli());
  const cli::ParseOutcome::Print& print = parsed.print();
  if (print.stream == cli::ParseOutcome::Stream::kStdout) return print_result(print.text, print.status);
  (void)write_all(STDERR_FILENO, print.text);
  return print.status;
}

}  // namespace zelvane
