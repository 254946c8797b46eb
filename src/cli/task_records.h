// The two task-board records that travel inside the JSON form of a command:
// `Acceptance` (the outcome of a task's acceptance command, carried by
// `task done`) and `PlanTask` (one task of a plan file, carried by `plan
// write`). Plain values; any thread may copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvane {

struct Acceptance {
  std::string command;
  std::optional<int32_t> exit_code;  // absent when the command did not exit normally
  bool timed_out = false;
  uint64_t seconds = 0;
  std::string output;

  bool operator==(const Acceptance&) const = default;
};

struct PlanTask {
  std::string id;
  std::string title;
  std::optional<std::string> detail;
  std::vector<std::string> depends_on;
  std::optional<std::string> accept;
  std::optional<uint64_t> timeout_seconds;

  bool operator==(const PlanTask&) const = default;
};

}  // namespace zelvane
