// Standard output and standard error as Outputs; see output.h.
#include "commands/output.h"

#include <cerrno>
#include <unistd.h>

namespace zelvane::commands {

platform::OsStatus FdOutput::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) reader_gone_ = true;
      return Err(platform::OsError::from_errno(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Output& stdout_output() {
  static FdOutput out(STDOUT_FILENO);
  return out;
}

Output& stderr_output() {
  static FdOutput err(STDERR_FILENO);
  return err;
}

std::mutex& stdout_lock() {
  static std::mutex mu;
  return mu;
}

std::mutex& stderr_lock() {
  static std::mutex mu;
  return mu;
}

}  // namespace zelvane::commands
