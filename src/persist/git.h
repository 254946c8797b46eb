// A repository as its files show it, read without running git: the git
// directory of a working tree (linked worktrees included), the branch HEAD
// names, the local branches, and the reflog lines written since a cursor.
// Every call only reads files and none fails: what cannot be read counts as
// absent. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace zelvane::persist {

inline constexpr size_t kMaxListedBranches = 1000;
inline constexpr uint64_t kMaxReflogRead = 65536;

struct RepoDirs {
  std::filesystem::path git_dir;     // the working tree's own: HEAD and logs
  std::filesystem::path common_dir;  // shared by every worktree: refs and packed-refs
};

struct GitHead {
  enum class Kind { OnBranch, Detached, Unrecognised };
  Kind kind = Kind::Unrecognised;
  std::string value;  // the branch name (may hold '/') or the commit id
};

struct ReflogTail {
  std::vector<std::string> messages;  // in file order
  uint64_t size = 0;                  // the reflog's length when read: the next call's cursor
  bool reset = false;                 // the file got shorter than the cursor
};

std::optional<RepoDirs> find_git_dir(const std::filesystem::path& work_tree, platform::Env& env);

GitHead read_git_head(const std::filesystem::path& git_dir, platform::Env& env);

// Loose branches first (sorted within each directory), then packed ones in
// file order; at most kMaxListedBranches names, duplicates kept.
std::vector<std::string> list_local_branches(const RepoDirs& dirs, platform::Env& env);

// The reflog messages appended since `cursor` (at most the last 64 KiB of
// them); the first call, without a cursor, only marks the present end.
ReflogTail read_reflog_tail(const std::filesystem::path& git_dir, std::optional<uint64_t> cursor,
                            platform::Env& env);

}  // namespace zelvane::persist
