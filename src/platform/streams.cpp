// Standard streams, the terminal and the wake pipe over POSIX; see streams.h.
#include "platform/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zelvane::platform {

OsResult<size_t> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Err(OsError::from_errno(errno));
  }
}

OsStatus read_to_end(int fd, std::string& text, size_t limit) {
  char buffer[65536];
  while (text.size() < limit) {
    // The request is capped by the room left, so `text` never passes `limit`: with a limit of
    // 100000, a full first read of 65536 leaves at most 34464 for the next.
    auto n = read_some(fd, std::span<char>(buffer, std::min(sizeof buffer, limit - text.size())));
    if (!n) return Err(std::move(n).error());
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  return {};
}

OsStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(OsError::from_errno(errno));
    }
    // Retrying a write that took nothing could loop forever, so it ends as an I/O error.
    if (n == 0) return Err(OsError::from_errno(EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::optional<unsigned> terminal_width() {
  for (int fd : {kStdoutFd, kStderrFd, kStdinFd}) {
    if (::isatty(fd) != 1) continue;
    struct winsize ws {};
    // The first terminal found settles the answer; a failed query or zero columns does not move on
    // to the next descriptor.
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
    return ws.ws_col;
  }
  return std::nullopt;
}

WakePipe::WakePipe() {
  // The -1 pair marks a missing pipe for the other methods. Non-blocking keeps wake() from hanging
  // once the pipe is full; the bytes already there still count as a wake.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

WakePipe::~WakePipe() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

void WakePipe::wake() {
  if (fds_[1] >= 0) (void)!::write(fds_[1], "x", 1);
}

Readiness WakePipe::wait_readable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {fds_[0], POLLIN, 0}};
  for (;;) {
    // Without a pipe only `fd` is polled, and the second entry's revents keeps its initial 0,
    // which reads as not woken.
    const int n = ::poll(fds, fds_[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Readiness::kFailed;
    return fds[1].revents != 0 ? Readiness::kWoken : Readiness::kReadable;
  }
}

}  // namespace zelvane::platform
