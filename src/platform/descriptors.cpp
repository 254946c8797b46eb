// Descriptor hygiene; see descriptors.h.
#include "platform/descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace zelvane::platform {

// Adds the close-on-exec flag while keeping a descriptor's other flags, and peeks at a socket.
OsStatus set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return Err(OsError::from_errno(errno));
  return {};
}

bool socket_is_quiet(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // A waiting byte gives 1 and the peer's end gives 0, so neither passes.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace zelvane::platform
