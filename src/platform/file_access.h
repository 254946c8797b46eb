// Whether this process may use a file in a way, as the system judges it
// for the process's real user (access(2)): run a program, or make and
// remove files in a folder; and whether a file's owner and permission bits
// let this user replace it. For the checks made before a child is started
// or a file is rewritten. Any thread; the answer may change as soon as it is
// given.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/env.h"

namespace zelvane::platform {

// True when `path` names a file this process may execute.
bool may_execute(const std::filesystem::path& path);

// Success when this process may create and remove entries in the folder
// `dir` (write and search permission), else the system's error.
OsStatus may_write_in(const std::filesystem::path& dir);

// Why an existing file (links followed) is not this user's to replace: it
// belongs to another user (a replacement would make it this user's), or the
// permission bits that apply to this user give no write. The superuser is
// judged by the bits too, so a file made read-only stays so. kNone for a
// file that may be replaced, or one that does not exist.
enum class WriteBar : uint8_t { kNone, kOtherOwner, kReadOnly };
struct FileWriteBar {
  WriteBar bar = WriteBar::kNone;
  unsigned owner = 0;  // the file's owner (uid)
  unsigned mode = 0;   // its permission bits
};
FileWriteBar write_bar(const std::filesystem::path& path);

}  // namespace zelvane::platform
