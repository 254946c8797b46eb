// How agents see the board: the task view (the stored record joined with the
// live claim of the process), readiness from the dependencies, and the list
// action with its filters. Any thread; the claims table's lock is taken only
// for each live-claim lookup.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/claims.h"
#include "board/task_record.h"
#include "zelvane/store.h"

namespace zelvane::board {

// For each task that is not done (by its stored status), the ids among its
// `depends_on` that name no done task; ordered by id.
using BlockersMap = std::map<std::string, std::vector<std::string>, std::less<>>;

StoreResult<BlockersMap> task_blockers(BranchStore& store, std::string_view branch, std::string_view ns);
BlockersMap blockers_of(const std::vector<std::pair<std::string, EntryRef>>& entries, std::string_view prefix);

// The view of one task without readiness: id, key, title, detail, status,
// held_by, seconds_left, done_by, depends_on, accept, by.
ordered_json task_view(ClaimTable& claims, std::string_view key, const Entry& entry, std::string_view prefix);

// Adds `ready` and, when blocked, `blocked_by` to a view the map has an entry for.
void task_readiness(ordered_json& view, const BlockersMap& blockers);

// The list action's filters, and the most views one list returns.
inline constexpr std::string_view kDefaultListFilter = "unfinished";
inline constexpr size_t kListMaxViews = 200;

BoardOutcome task_list(ClaimTable& claims, BranchStore& store, std::string_view branch, std::string_view ns,
                       std::string_view filter);

// Ids of tasks with no blockers after a change that had some before it, in id order.
std::vector<std::string> now_ready(const BlockersMap& before, const BlockersMap& after);

}  // namespace zelvane::board
