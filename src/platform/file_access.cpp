// The POSIX access checks; see file_access.h.
#include "platform/file_access.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvane::platform {

// Answers access questions before a file is used: may_execute and may_write_in let access(2)
// decide by the real user id, while write_bar compares the owner and bits from stat with the
// effective one.
bool may_execute(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

OsStatus may_write_in(const std::filesystem::path& dir) {
  if (::access(dir.c_str(), W_OK | X_OK) == 0) return {};
  return Err(OsError::from_errno(errno));
}

FileWriteBar write_bar(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  FileWriteBar out{WriteBar::kNone, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777)};
  // Ownership is tested first, so another user's file with mode 0444 reports kOtherOwner, not
  // kReadOnly.
  if (st.st_uid != ::geteuid()) {
    out.bar = WriteBar::kOtherOwner;
  } else if ((st.st_mode & S_IWUSR) == 0) {
    out.bar = WriteBar::kReadOnly;
  }
  return out;
}

}  // namespace zelvane::platform
