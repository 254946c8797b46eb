// Throwaway directories: one made fresh under the system's temporary folder,
// readable by its owner only, and the removal of a whole tree. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/env.h"

namespace zelvane::platform {

// A new directory "<prefix>XXXXXX" (six random letters or digits) in $TMPDIR,
// or in /tmp when TMPDIR is unset or empty; mode 0700. Error: the system's.
OsResult<std::filesystem::path> make_temp_dir(std::string_view prefix, Env& env = Env::system());

// Where make_temp_dir makes its directories: $TMPDIR, else /tmp.
std::filesystem::path temp_base_dir(Env& env = Env::system());

// Whether `name` has the form make_temp_dir gives with `prefix`.
bool is_temp_dir_name(std::string_view name, std::string_view prefix);

// Removes `path` and everything below it; symbolic links are removed, never
// followed. A path that does not exist is no error.
OsStatus remove_tree(const std::filesystem::path& path);

}  // namespace zelvane::platform
