// The descriptor limit and the spare descriptor; see descriptor_table.h.
#include "platform/descriptor_table.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvane::platform {

// Lifts the soft descriptor limit to the hard one, and keeps one open descriptor that can be given
// up to take and close a waiting connection.
uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // The change is made on a copy, so a refusal leaves the old soft limit to be returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

SpareDescriptor::SpareDescriptor() : fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

SpareDescriptor::~SpareDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void SpareDescriptor::shed_one_connection(int listener) {
  pollfd pending{listener, POLLIN, 0};
  if (::poll(&pending, 1, 0) != 1) return;  // nothing waits: never block here
  if (fd_ >= 0) ::close(fd_);
  int taken = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (taken >= 0) ::close(taken);
  // If this open fails, fd_ becomes -1; the next call skips the close but tries again to get a
  // spare.
  fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace zelvane::platform
