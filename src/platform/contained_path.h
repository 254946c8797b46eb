// Where a write to a path inside a folder really lands: every symbolic link
// on the way (the last component's and any folder's) followed to its end, so
// that a caller can refuse to write outside the folder, or to create a file
// through a link that leads nowhere. Built on Env calls only; any thread. The
// answer describes the file system at the moment of the call.
#pragma once

#include <filesystem>

#include "platform/env.h"

namespace zelvane::platform {

struct RealTarget {
  enum class Kind {
    kInside,    // the real path lies in the folder (it may not exist yet: a plain new file)
    kOutside,   // the real path lies outside the folder
    kDangling,  // a link on the way leads to nothing; a write would create its target
  };
  Kind kind = Kind::kInside;
  // For kOutside and kDangling: the link of the path as given that leads
  // there (for kOutside the last one on the way; the path itself when no
  // link is involved), and the real path a write would reach.
  std::filesystem::path link;
  std::filesystem::path target;
};

// Follows `path` (absolute, or relative to the working directory) from the
// real path of `root`. A path that is not lexically under `root` is judged by
// its real path too. Errors: the system's for a component that cannot be
// looked at (other than a missing one), ELOOP after 40 links.
OsResult<RealTarget> real_target_within(Env& env, const std::filesystem::path& root,
                                        const std::filesystem::path& path);

}  // namespace zelvane::platform
