// The since-last delta of a briefing: what changed in a project, on one
// branch, since the commit a client last saw there (its seen mark): handoffs
// other clients left, new or changed decisions, new lessons, task changes in
// words, and the facts, changed ones first. Read only; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "persist/sidecar.h"
#include "zelvane/store.h"

namespace zelvane::tools {

// The five lists in their order, and the most items each keeps.
inline constexpr std::array<std::string_view, 5> kSinceLastLists = {"handoffs_by_others", "decisions", "lessons",
                                                                    "tasks", "facts"};
inline constexpr size_t kSinceLastCap = 10;

struct SinceLast {
  // {"available": false, "reason"}, or {"available": true, "since_commit",
  // "commits", "nothing_new"}.
  ordered_json scalars;
  bool available = false;
  std::array<std::vector<ordered_json>, 5> lists;  // in kSinceLastLists order; empty when unavailable
  std::map<std::string, uint64_t> omitted;         // list name -> items left out, only lists that lost some
};

// The commit text and seq of a client's seen mark.
using SeenPoint = std::pair<std::string, uint64_t>;

SinceLast since_last_unavailable(std::string_view reason);

// The delta from `seen` to the branch's head under `<ns>:`. A seen commit no
// longer in the branch's history makes it unavailable; a failure to read the
// head or list the branch is the store's error. Previews that cut raise
// `truncated`; `state` gives the facts their recorded hashes.
StoreResult<SinceLast> since_last_delta(BranchStore& store, std::string_view branch, std::string_view ns,
                                        const std::optional<SeenPoint>& seen, const std::optional<std::string>& client,
                                        bool& truncated, const SidecarState* state);

// {"status", "holder", "done_by", "title"} as a task's stored value says.
struct TaskSummary {
  std::string status;
  std::optional<std::string> holder;
  std::optional<std::string> done_by;
  std::string title;
};
TaskSummary task_summary(const Entry& entry);

}  // namespace zelvane::tools
