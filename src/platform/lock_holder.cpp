// The holder of a flock, from /proc/locks; see lock_holder.h.
#include "platform/lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace zelvane::platform {

std::optional<uint32_t> lock_holder_pid(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A held lock reads "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF";
  // a waiter's line has "->" after the number and is passed over.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, file;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> file) || kind != "FLOCK") continue;
    unsigned major_id = 0, minor_id = 0;
    uint64_t inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%" SCNu64, &major_id, &minor_id, &inode) != 3) continue;
    if (major_id != major(st.st_dev) || minor_id != minor(st.st_dev) || inode != st.st_ino) continue;
    try {
      const unsigned long holder = std::stoul(pid);
      if (holder != 0 && holder <= UINT32_MAX) return static_cast<uint32_t>(holder);
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

}  // namespace zelvane::platform
