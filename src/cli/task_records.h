// The task-board records that travel inside the JSON form of a command:
// `Acceptance` (the outcome of a task's acceptance command, carried by
// `task done`) and `PlanTask` (records/plan_task.h, carried by `plan
// write`). Plain values; any thread may copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/plan_task.h"

namespace zelvane {

struct Acceptance {
  std::string command;
  std::optional<int32_t> exit_code;  // absent when the command did not exit normally
  bool timed_out = false;
  uint64_t seconds = 0;
  std::string output;

  bool operator==(const Acceptance&) const = default;
};


}  // namespace zelvane
