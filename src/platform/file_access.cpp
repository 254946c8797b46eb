// The POSIX access checks; see file_access.h.
#include "platform/file_access.h"

#include <cerrno>
#include <unistd.h>

namespace zelvane::platform {

bool may_execute(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

OsStatus may_write_in(const std::filesystem::path& dir) {
  if (::access(dir.c_str(), W_OK | X_OK) == 0) return {};
  return Err(OsError::from_errno(errno));
}

FileWriteBar write_bar(Env& env, const std::filesystem::path& path) {
  auto info = env.stat(path, true);
  if (!info) return {};
  FileWriteBar out{WriteBar::kNone, info->owner, info->mode};
  if (info->owner != env.user_id()) {
    out.bar = WriteBar::kOtherOwner;
  } else if ((info->mode & 0200) == 0) {
    out.bar = WriteBar::kReadOnly;
  }
  return out;
}

}  // namespace zelvane::platform
