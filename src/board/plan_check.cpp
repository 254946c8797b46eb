/*
 * Refuses plans that could never be worked through, in two stages that each stop at the first
 * problem. parse_plan_file reads the text and ends in check_plan_file, which judges the tasks
 * without knowing the board. check_task_graph merges the plan into the board's dependencies and
 * runs the depth-first CycleSearch over the result. plan_outside_dependencies uses that second
 * stage when there is no board to ask.
 */
#include "board/plan_check.h"

#include <algorithm>
#include <set>

#include "platform/unicode.h"
#include "records/plan_file.h"
#include "toml/read_error.h"

namespace zelvane::board {
namespace {

std::string tick(std::string_view id) { return "`" + std::string(id) + "`"; }

enum class Visit : uint8_t { Unvisited, InProgress, Done };

// The depth-first visit of the cycle search.
struct CycleSearch {
  const TaskGraph& graph;
  // The views in state and path point into the strings of graph, so graph must stay alive and
  // unchanged for the whole search.
  std::map<std::string_view, Visit> state;
  std::vector<std::string_view> path;

  Status<PlanRefusal> visit(std::string_view id) {
    Visit& mark = state[id];
    if (mark == Visit::Done) return {};
    // An id met again while still in progress is on the current path, so the path from its first
    // place onwards is the cycle. With the path a, b, c and c depending on b, the chain reads "b
    // -> c -> b" and leaves out a.
    if (mark == Visit::InProgress) {
      const auto first = std::find(path.begin(), path.end(), id);
      std::string chain;
      for (auto it = first; it != path.end(); ++it) chain.append(*it).append(" -> ");
      chain.append(id);
      return Err(PlanRefusal("the plan has a cycle, so none of it could ever be ready: " + chain));
    }
    mark = Visit::InProgress;
    path.push_back(id);
    if (const auto it = graph.find(id); it != graph.end())
      for (const auto& dep : it->second) ZELVANE_TRY(visit(dep));
    // Reached only when no dependency failed; a refusal returns early and leaves path as it is,
    // which ends the search for good.
    path.pop_back();
    state[id] = Visit::Done;
    return {};
  }
};

}  // namespace

PlanResult<PlanFile> parse_plan_file(std::string_view text) {
  auto read = toml::read_plan_text(text);
  if (!read.ok()) return Err(PlanRefusal("the plan does not parse: " + toml::render_toml_error(read.error())));
  PlanFile plan = std::move(read).value();
  for (auto& task : plan.task) {
    if (!task.accept) continue;
    const std::string_view trimmed = platform::trim_whitespace(*task.accept);
    if (trimmed.empty()) task.accept.reset();
    else task.accept = std::string(trimmed);
  }
  // Runs after the trimming, so the length limit counts the trimmed command and a blank one is not
  // checked at all.
  ZELVANE_TRY(check_plan_file(plan.task));
  return plan;
}

Status<PlanRefusal> check_plan_file(const std::vector<PlanTask>& tasks) {
  if (tasks.empty()) return Err(PlanRefusal("the plan has no tasks; each one is a `[[task]]` with an `id` and a `title`"));
  if (tasks.size() > kPlanMaxTasks)
    return Err(PlanRefusal("a plan may hold at most " + std::to_string(kPlanMaxTasks) + " tasks; this one has " +
                           std::to_string(tasks.size())));
  std::set<std::string_view> seen;
  for (const auto& task : tasks) {
    const std::string id = tick(task.id);
    if (!seen.insert(task.id).second) return Err(PlanRefusal("the plan names task " + id + " twice"));
    if (platform::trim_whitespace(task.title).empty()) return Err(PlanRefusal("task " + id + " has no `title`"));
    if (task.depends_on.size() > kTaskMaxDependencies)
      return Err(PlanRefusal("task " + id + " depends on " + std::to_string(task.depends_on.size()) +
                             " tasks; at most " + std::to_string(kTaskMaxDependencies)));
    // A colon marks an id of another project. This comes before the graph check, which would
    // otherwise report such an id as merely missing.
    for (const auto& dep : task.depends_on)
      if (dep.find(':') != std::string::npos)
        return Err(PlanRefusal("task " + id + " depends on " + tick(dep) +
                               ", which names another project; a plan's dependencies are tasks in its own project"));
    // The cycle search would find this too, as "a -> a", but the text here is plainer and needs no
    // graph.
    for (const auto& dep : task.depends_on)
      if (dep == task.id) return Err(PlanRefusal("task " + id + " depends on itself"));
    if (task.accept && platform::code_point_count(*task.accept) > kAcceptMaxChars)
      return Err(PlanRefusal("task " + id + " has an acceptance command over " + std::to_string(kAcceptMaxChars) +
                             " characters"));
    if (task.timeout_seconds && (*task.timeout_seconds == 0 || *task.timeout_seconds > kTimeoutMaxSeconds))
      return Err(PlanRefusal("task " + id + ": `timeout_seconds` must be 1 to " + std::to_string(kTimeoutMaxSeconds)));
  }
  return {};
}

Status<PlanRefusal> check_task_graph(const std::vector<PlanTask>& tasks, const TaskGraph& board) {
  TaskGraph graph = board;
  // Replaces the board's entry of the same id, so the old dependencies of a task being rewritten
  // can neither satisfy nor break the checks below.
  for (const auto& task : tasks) graph.insert_or_assign(task.id, task.depends_on);
  for (const auto& task : tasks)
    for (const auto& dep : task.depends_on)
      if (!graph.contains(dep))
        return Err(PlanRefusal("task " + tick(task.id) + " depends on " + tick(dep) +
                               ", which is not a task in this project or this plan"));
  CycleSearch search{graph, {}, {}};
  // Starts from each id, since a cycle may be out of reach of the others; ids already Done return
  // at once, so none is expanded twice.
  for (const auto& [id, deps] : graph) ZELVANE_TRY(search.visit(id));
  return {};
}

PlanResult<std::vector<std::string>> plan_outside_dependencies(const std::vector<PlanTask>& tasks) {
  std::set<std::string_view> ids;
  for (const auto& task : tasks) ids.insert(task.id);
  std::set<std::string> outside;
  for (const auto& task : tasks)
    for (const auto& dep : task.depends_on)
      if (!ids.contains(dep)) outside.insert(dep);
  // Outside ids enter as tasks without dependencies. They pass the missing-task check and cannot
  // be part of a cycle, so a refusal here comes from the plan's own tasks.
  TaskGraph board;
  for (const auto& id : outside) board.emplace(id, std::vector<std::string>{});
  ZELVANE_TRY(check_task_graph(tasks, board));
  return std::vector<std::string>(outside.begin(), outside.end());
}

}  // namespace zelvane::board
