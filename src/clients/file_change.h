// The planned change of one project file (an instruction file, a hook
// settings file, the autopilot file): what it is to hold, what it held, and
// the words shown for it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::clients {

enum class ChangeKind : uint8_t { kCreate, kAdd, kUpdate, kUpToDate, kRemove, kNothingToRemove };

// "created", "added block", ... after writing; "create", "add block", ... in a dry run.
std::string_view change_word(ChangeKind kind, bool dry_run);

struct FileChange {
  std::string name;               // relative to the project root, "/" between parts
  std::filesystem::path path;     // the project root joined with the name's parts
  std::vector<std::string> clients;
  std::string new_text;
  std::optional<std::string> old_text;  // none: the file does not exist
  ChangeKind kind = ChangeKind::kUpToDate;
  // The file is to be copied to a backup before it is written: what is
  // replaced may not be Zelvane's own.
  bool backup_first = false;
};

// `root` joined with each "/"-separated part of `name`.
std::filesystem::path join_relative(const std::filesystem::path& root, std::string_view name);

// A unified diff of the change with three lines of context, "--- a/{name}"
// (or "--- /dev/null" for a new file) and "+++ b/{name}"; empty for
// UpToDate, NothingToRemove and equal texts.
std::string render_change_diff(const FileChange& change);

}  // namespace zelvane::clients
