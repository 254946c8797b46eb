// Filling closed standard descriptors; see std_descriptors.h.
#include "platform/std_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zelvane::platform {

void open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself: the ones below it are open.
    // Read-only: reading ends at once, and a write fails with EBADF just
    // as it would on the closed descriptor, so a command still reports
    // that its output could not be written.
    int opened = ::open("/dev/null", O_RDONLY);
    if (opened < 0) return;  // nothing better can be done
    if (opened != fd) {
      (void)::dup2(opened, fd);
      (void)::close(opened);
    }
  }
}

}  // namespace zelvane::platform
