// The task board's actions that create tasks: add (one task) and plan
// (several tasks in one commit), and the transaction pattern every writing
// action shares. Any thread may call; plan holds the claims table's lock for
// its whole run, add needs no lock (its checks run inside its transaction).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/claims.h"
#include "board/plan_check.h"
#include "board/task_record.h"
#include "zelvane/snapshot.h"
#include "zelvane/store.h"
#include "zelvane/transaction.h"

namespace zelvane::board {

// What the add action is given.
struct NewTask {
  std::string title;
  std::optional<std::string> id;  // none: the next free number
  std::optional<std::string> detail;
  std::vector<std::string> depends_on;
  std::optional<std::string> accept;
  std::optional<uint64_t> timeout_seconds;
};

// Adds one task. The id choice, the existence check and the plan checks
// against the board hold for the board its transaction commits on (they are
// made again on a retry whenever the board's tasks changed), so two adds of
// one id (or of one next number) never both win.
BoardOutcome task_add(const std::shared_ptr<BranchStore>& store, std::string_view branch, std::string_view ns,
                      const NewTask& task, const std::optional<std::string>& writer);

// Writes a plan's tasks in one commit "plan: {} tasks in {}".
BoardOutcome task_plan(ClaimTable& claims, const std::shared_ptr<BranchStore>& store, std::string_view branch,
                       std::string_view ns, std::vector<PlanTask> tasks, const std::optional<std::string>& plan_file,
                       const std::optional<std::string>& writer);

// The entries under a task prefix, in key order.
using PrefixEntries = std::vector<std::pair<std::string, EntryRef>>;

// The board's tasks under `prefix` in `snapshot` as a dependency graph (the
// string elements of each record's `depends_on`), leaving out `leave_out`.
TaskGraph board_dependencies(const Snapshot& snapshot, std::string_view prefix,
                             const std::vector<std::string>& leave_out = {});
TaskGraph dependencies_of(const PrefixEntries& board, std::string_view prefix,
                          const std::vector<std::string>& leave_out = {});

// The snapshot a transaction reads from.
StoreResult<Snapshot> transaction_snapshot(const BranchStore& store, const Transaction& tx);

// Runs `attempt` (a callable taking the TxMode to open its transaction with
// and returning BoardResult<T>) until it succeeds or fails with anything but a
// moved branch head, at most `attempts` times; the last error stands. The
// first attempt is optimistic; the later ones are exclusive, so that a writer
// that keeps moving the head faster than an attempt reads cannot starve it.
template <typename F>
auto with_transaction_retries(F&& attempt, int attempts = kTransactionAttempts)
    -> decltype(attempt(TxMode::Optimistic)) {
  for (int i = 1;; ++i) {
    auto result = attempt(i == 1 ? TxMode::Optimistic : TxMode::Exclusive);
    if (result.ok() || i >= attempts) return result;
    const StoreError* e = result.error().store_error();
    if (e == nullptr || !is_branch_moved(*e)) return result;
  }
}

}  // namespace zelvane::board
