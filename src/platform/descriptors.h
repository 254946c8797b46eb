// Descriptor hygiene: marking a descriptor close-on-exec, for descriptors
// that a library opened without the flag (the sockets of the asynchronous
// runtime), so that no program this process starts inherits them. Any
// thread.
#pragma once

#include "platform/env.h"

namespace zelvane::platform {

// Sets FD_CLOEXEC on `fd`.
OsStatus set_close_on_exec(int fd);

}  // namespace zelvane::platform
