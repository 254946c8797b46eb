// Standard output and standard error as Outputs; see output.h.
#include "commands/output.h"

#include "platform/streams.h"

namespace zelvane::commands {

platform::OsStatus FdOutput::write(std::string_view text) {
  auto written = platform::write_all(fd_, text);
  if (!written && written.error().broken_pipe()) reader_gone_ = true;
  return written;
}

Output& stdout_output() {
  static FdOutput out(platform::kStdoutFd);
  return out;
}

Output& stderr_output() {
  static FdOutput err(platform::kStderrFd);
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
