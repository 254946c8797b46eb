// Descriptor hygiene: marking a descriptor close-on-exec, for descriptors
// that a library opened without the flag (the sockets of the asynchronous
// runtime), so that no program this process starts inherits them; and
// whether a kept connection is still fit to send on. Any thread.
#pragma once

#include "platform/env.h"

namespace zelvane::platform {

// Sets FD_CLOEXEC on `fd`.
OsStatus set_close_on_exec(int fd);

// True when the connected socket `fd` has nothing waiting to be read: no
// bytes, no end and no error. Reads nothing.
bool socket_is_quiet(int fd);

}  // namespace zelvane::platform
