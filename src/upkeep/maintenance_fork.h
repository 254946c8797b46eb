// The check of a maintenance task's fork before its work reaches the task's
// branch, and the merge of a fork that passed. The fork is compared with the
// point where it left the task's branch, so that what others wrote on the
// task's branch since then is neither blamed on the fork nor lost.
// Any thread; only merge_checked_fork changes the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "zelvane/store.h"

namespace zelvane::upkeep {

// Commits of the task's branch within which a removed entry counts as recent.
inline constexpr uint64_t kRecentWindow = 50;

// The most recent commit both branches reach (the highest generation among
// their common ancestors).
StoreResult<CommitRef> fork_point(const BranchStore& store, std::string_view a, std::string_view b);

// The keys a `replaces` meta names: a JSON array of strings, else the pieces
// between commas, trimmed, empty ones dropped.
std::vector<std::string> replaces_keys(std::string_view text);

// Nothing when the fork's work passes the task's rules, else the first
// failure in words. `origin` is the branch the fork was made from; `task` is
// the task's stored record. A store error met on the way is its text.
std::optional<std::string> check_maintenance_fork(BranchStore& store, std::string_view task_branch,
                                                  std::string_view fork, std::string_view origin,
                                                  std::string_view ns, std::string_view task_key,
                                                  const ordered_json& task);

// Merges the fork into the task's branch with the policy "fail", then
// discards the fork; nothing on success, else the reason.
std::optional<std::string> merge_checked_fork(BranchStore& store, std::string_view task_branch,
                                              std::string_view fork);

}  // namespace zelvane::upkeep
