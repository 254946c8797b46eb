// The plan records: one task of a plan and the plan file that lists them, and
// a task's JSON form (strict readers in text and value mode, the list readers,
// the writer). Plan files are read from TOML by records/plan_file.h. Plain
// values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/value.h"

namespace zelvane {

struct PlanTask {
  std::string id;
  std::string title;
  std::optional<std::string> detail;
  std::vector<std::string> depends_on;
  std::optional<std::string> accept;              // none and "" stay distinct
  std::optional<uint64_t> timeout_seconds;
  bool operator==(const PlanTask&) const = default;
};

struct PlanFile {
  std::optional<std::string> description;
  std::vector<PlanTask> task;                     // document order
  bool operator==(const PlanFile&) const = default;
};

// Text mode: one task (object or array form) at the reader's position.
Result<PlanTask, JsonError> read_plan_task_json(JsonReader& r);
// Text mode: `null` is no list; an array is read task by task.
Result<std::optional<std::vector<PlanTask>>, JsonError> read_json_opt_plan_tasks(JsonReader& r);

// Value mode: one task, and a list of tasks (the value must be an array).
Result<PlanTask, JsonError> plan_task_from_value(const ordered_json& v);
Result<std::vector<PlanTask>, JsonError> plan_tasks_from_value(const ordered_json& v);

// "id" 0 ... "timeout_seconds" 5; any other key is refused with "unknown
// field `{}`, expected one of `id`, `title`, `detail`, `depends_on`,
// `accept`, `timeout_seconds`".
Result<size_t, JsonError> plan_task_field(std::string_view key);

// The six keys in declaration order; absent values as null.
ordered_json plan_task_to_json(const PlanTask& t);

}  // namespace zelvane
