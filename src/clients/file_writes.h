// Reading and writing what client integration plans: the bounded read of a
// config or project file, the checks that keep a write inside the project
// and off files that are not this user's, the backup of a file about to be
// changed (created exclusively, with the original's mode, never over an
// earlier backup), and the lines a planned config edit changes, for a dry
// run. Any thread; two writers of one file must be serialised by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "clients/server_entry.h"
#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane::clients {

// The largest config, settings or instruction file read; a larger one is
// left alone with its size named.
inline constexpr uint64_t kMaxConfigFileBytes = 8u << 20;

// The file's bytes when it is a regular file of at most kMaxConfigFileBytes
// (never waiting on a FIFO or device); otherwise "it is not a regular file",
// "it is {n} bytes, over the limit of {max}", or the system's error
// (not_found() for a missing file).
platform::OsResult<std::string> read_config_bytes(platform::Env& env, const std::filesystem::path& path);
// The same as UTF-8 text; other bytes fail with "stream did not contain valid UTF-8".
platform::OsResult<std::string> read_config_text(platform::Env& env, const std::filesystem::path& path);

// Refuses a write to `path` whose real target lies outside the project at
// `root`: "`{link}` is a link to {target}, outside the project at {root};
// Zelvane writes only inside it"; and, unless `removing`, one through a link
// that leads nowhere: "`{link}` is a link to {target}, which does not exist;
// Zelvane will not create a file through a link". A link inside the root is
// shown relative to it.
Status<std::string> check_inside_project(platform::Env& env, const std::filesystem::path& root,
                                         const std::filesystem::path& path, bool removing);

// Refuses replacing an existing file that is not this user's to write: "{}
// belongs to another user (uid {}), so Zelvane leaves it alone" or "{} is
// read-only (mode {:04o}), so Zelvane leaves it alone".
Status<std::string> check_may_replace(platform::Env& env, const std::filesystem::path& path);

// Writes `contents` to "<path>.zelvane-backup-<unix seconds>", or, when that
// name is taken, the same followed by "-1", "-2", ...; the new file gets the
// mode of the file at `path` (0600 when it cannot be read) from its creation
// on. Gives the name really written, or "cannot write the backup {}: {}".
Result<std::filesystem::path, std::string> write_backup(platform::Env& env, const std::filesystem::path& path,
                                                        std::string_view contents);

// The lines between the equal head and tail of `before` and `after`: each old
// one as "      - {}", then each new one as "      + {}"; "      (no change)"
// when there are none. Lines split at LF, a CR before it not part of the line.
std::string print_line_changes(const ConfigChange& change);

}  // namespace zelvane::clients
