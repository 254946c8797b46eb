// Replacing a file so that no reader ever sees it half-written: a temporary
// file beside the target, forced to disk, renamed over the target, and the
// directory forced to disk. Safe from any thread for different targets; two
// writers of the same target must be serialised by the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/env.h"

namespace zelvane::platform {

struct ReplaceOptions {
  // The mode of the new file. With keep_existing_mode, an existing target's
  // mode is kept and this applies (less the umask) only to a new file;
  // without it, the file gets exactly this mode from its creation on.
  unsigned mode = 0644;
  bool keep_existing_mode = true;
  // When the target is a symbolic link, replace the file it leads to (and
  // keep the link); otherwise the link itself is replaced by the new file.
  bool follow_links = true;
  // The temporary file; by default the target's name with ".tmp" added,
  // beside the target. A left-over temporary file is emptied and reused.
  std::optional<std::filesystem::path> temp_path;
};

// The step that failed, with the path it concerned.
enum class ReplaceStep {
  Create,   // creating or emptying the temporary file
  Write,    // writing the contents into it
  Flush,    // forcing it to disk and closing it
  Install,  // renaming it over the target and forcing the directory to disk
};

struct ReplaceError {
  ReplaceStep step = ReplaceStep::Create;
  std::filesystem::path path;  // the temporary file, or the target for Install
  OsError cause;
};

// The path that a write to `path` really changes: for a symbolic link (or a
// chain of them), the file the links lead to; otherwise the path itself.
std::filesystem::path resolve_link_target(Env& env, const std::filesystem::path& path);

// Writes `contents` as the whole new content of `target`. When `target` is a
// symbolic link (and follow_links is set), the file it leads to is replaced
// and the link stays. On
// failure the target keeps its old content and the temporary file is removed.
Status<ReplaceError> replace_file(Env& env, const std::filesystem::path& target, std::string_view contents,
                                  const ReplaceOptions& options = {});

}  // namespace zelvane::platform
