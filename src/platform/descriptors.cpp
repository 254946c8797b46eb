// Descriptor hygiene; see descriptors.h.
#include "platform/descriptors.h"

#include <fcntl.h>

#include <cerrno>

namespace zelvane::platform {

OsStatus set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return Err(OsError::from_errno(errno));
  return {};
}

}  // namespace zelvane::platform
