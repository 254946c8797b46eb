// The task board's claim, renew, release, done and reopen actions. Claim,
// release, done and reopen hold the claims table's lock for their whole run,
// store transaction included; renew touches the table only. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "board/claims.h"
#include "board/task_record.h"
#include "records/acceptance.h"
#include "records/plan_task.h"
#include "zelvane/store.h"

namespace zelvane::board {

// What a claim came to, for the usage counters.
enum class ClaimKind : uint8_t { Claimed, HeldByOther, AlreadyDone };

struct ClaimOutcome {
  BoardOutcome outcome;
  std::optional<ClaimKind> kind;  // none when the outcome is an error
};

ClaimOutcome task_claim(ClaimTable& claims, const std::shared_ptr<BranchStore>& store, std::string_view branch,
                        std::string_view key, const Claimant& claimant, uint64_t lease_seconds);

ordered_json task_renew(ClaimTable& claims, std::string_view key, const Claimant& claimant);

// The new status of task_release_or_done.
enum class NewStatus : uint8_t { Open, Done, Reopen };

BoardOutcome task_release_or_done(ClaimTable& claims, const std::shared_ptr<BranchStore>& store,
                                  std::string_view branch, std::string_view key, const Claimant& claimant,
                                  NewStatus status);

// A task's acceptance command: its `accept` when a string, trimmed; none when
// missing, not a string or blank.
std::optional<std::string> task_accept_command(const ordered_json& record);

// Marks a task done when its acceptance (if it has a command) passed, else
// reopens it; the sent acceptance must be for the task's current command.
BoardOutcome task_done_accept(ClaimTable& claims, const std::shared_ptr<BranchStore>& store, std::string_view branch,
                              std::string_view key, const Claimant& claimant,
                              const std::optional<Acceptance>& acceptance);

}  // namespace zelvane::board
