// A repository as its files show it, read without running git: the git
// directory of a working tree (linked worktrees included), the branch HEAD
// names, the local branches, the reflog lines written since a cursor, and the
// two reflog messages that matter to following git (a checkout and a merge).
// Every call only reads files and none fails: what cannot be read counts as
// absent. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The names of list_local_branches in byte order, each once.
std::vector<std::string> sorted_local_branches(const RepoDirs& dirs, platform::Env& env);

// A git directory as the daemon keys it: its canonical absolute path (the
// path as given when that fails), invalid UTF-8 replaced, every backslash made "/".
std::string git_dir_text(const std::filesystem::path& dir);

// The reflog messages appended since `cursor` (at most the last 64 KiB of
// them); the first call, without a cursor, only marks the present end.
ReflogTail read_reflog_tail(const std::filesystem::path& git_dir, std::optional<uint64_t> cursor,
                            platform::Env& env);

struct ReflogCheckout {
  std::string from;
  std::string to;
};

// "checkout: moving from <from> to <to>", split at the first " to "; neither
// side trimmed, either may be empty.
std::optional<ReflogCheckout> parse_reflog_checkout(std::string_view message);

// The merged branch of "merge <branch>: Fast-forward" or "merge <branch>:
// Merge made by ..." (the text after the first ": " trimmed).
std::optional<std::string> parse_reflog_merge(std::string_view message);

// Whether git itself would take `name` as a branch (refs/heads/<name>), by
// git's own rules for ref names: no component empty, starting with '.' or
// ending in ".lock"; no "..", "@{", control character, space or any of
// ~^:?*[\; not "@", not starting with '-', not ending with '/' or '.'.
bool is_git_branch_name(std::string_view name);

// 40 or more hexadecimal digits: a commit id rather than a branch.
bool is_commit_id(std::string_view text);

}  // namespace zelvane::persist
