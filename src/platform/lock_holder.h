// Who holds a whole-file lock: the kernel's table of locks, read without
// taking the lock. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zelvane::platform {

// The process that holds a flock on `path`, when the kernel names one (a
// holder in another pid namespace is named 0, and counts as none).
std::optional<uint32_t> lock_holder_pid(const std::filesystem::path& path);

}  // namespace zelvane::platform
