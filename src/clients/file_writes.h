// Writing what client integration planned: the backup of a file about to be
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
