// Whether this process may use a file in a way, as the system judges it
// for the process's real user (access(2)): run a program, or make and
// remove files in a folder. For the checks made before a child is started.
// Any thread; the answer may change as soon as it is given.
#pragma once

#include <filesystem>

#include "platform/env.h"

namespace zelvane::platform {

// True when `path` names a file this process may execute.
bool may_execute(const std::filesystem::path& path);

// Success when this process may create and remove entries in the folder
// `dir` (write and search permission), else the system's error.
OsStatus may_write_in(const std::filesystem::path& dir);

}  // namespace zelvane::platform
