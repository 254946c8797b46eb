// Keeping a personal file of a repository out of git: a line for it in the
// repository's own exclude file (`info/exclude` of its git directory, local
// and never committed), added unless git already ignores the file and taken
// out again on removal. Real git answers both questions (`check-ignore`,
// `rev-parse --git-path`); a folder that is no git work tree, or a machine
// without git, is left alone. Runs git as a child; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane::init {

struct ExcludeEdit {
  std::filesystem::path file;  // the exclude file, as git names it
  bool removed = false;        // the line was taken out (else it was added)
};

// Adds "/{name}" (a path relative to `root`, "/" between parts) to the
// exclude file when `root` is a git work tree and git does not ignore the
// file yet. Nothing when there was nothing to do; with `dry_run` the edit
// is only described. Error: "cannot write {}: {}".
Result<std::optional<ExcludeEdit>, std::string> exclude_from_git(const std::filesystem::path& root,
                                                                 std::string_view name, bool dry_run,
                                                                 platform::Env& env = platform::Env::system());

// Takes every line "/{name}" out of the exclude file again.
Result<std::optional<ExcludeEdit>, std::string> stop_excluding(const std::filesystem::path& root,
                                                               std::string_view name, bool dry_run,
                                                               platform::Env& env = platform::Env::system());

}  // namespace zelvane::init
