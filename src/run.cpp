// The command's entry: signal set-up around one run, parsing, and the
// printing of what the parser gives back.
#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unistd.h>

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

}  // namespace

int32_t run_cli_main(std::vector<std::string> args) {
  SignalScope signals;
  if (args.size() == 2 && args[1] == "--version")
    return print_result(std::string("zelvane ") + kZelvaneVersion + "\n", 0);
  return fail("this build cannot read the command line yet");
}

}  // namespace zelvane
