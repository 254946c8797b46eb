// Plan files and the plan checks: reading `zelvane-plan.toml` text into a
// PlanFile, the checks of each task, and the dependency graph of a plan with
// the board's tasks (missing dependencies and cycles). The same checks guard
// single tasks added to the board and the plan templates. Pure functions;
// any thread. Every refusal is a fixed text naming the task by its id.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/plan_task.h"
#include "zelvane/result.h"

namespace zelvane::board {

using PlanRefusal = std::string;
template <typename T>
using PlanResult = Result<T, PlanRefusal>;

// Task id to its dependencies, ordered by id (byte order).
using TaskGraph = std::map<std::string, std::vector<std::string>, std::less<>>;

inline constexpr size_t kPlanMaxTasks = 200;
inline constexpr size_t kTaskMaxDependencies = 32;
inline constexpr size_t kAcceptMaxChars = 1000;
inline constexpr uint64_t kTimeoutMaxSeconds = 3600;

// The plan file's name in a project when a task names none.
inline constexpr std::string_view kDefaultPlanFile = "zelvane-plan.toml";

// Reads the TOML text, trims each `accept` (a blank one becomes absent) and
// runs check_plan_file.
PlanResult<PlanFile> parse_plan_file(std::string_view text);

// The checks of each task on its own; the first failure wins.
Status<PlanRefusal> check_plan_file(const std::vector<PlanTask>& tasks);

// Every dependency of a plan task names a task of the plan or of the board,
// and the graph of both (a plan task replacing the board's task of its id)
// has no cycle.
Status<PlanRefusal> check_task_graph(const std::vector<PlanTask>& tasks, const TaskGraph& board);

// The ids the plan depends on outside itself, sorted by bytes, after checking
// the plan's own graph for cycles.
PlanResult<std::vector<std::string>> plan_outside_dependencies(const std::vector<PlanTask>& tasks);

}  // namespace zelvane::board
