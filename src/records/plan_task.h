// The plan records: one task of a plan and the plan file that lists them. Read
// from TOML plan files (toml/plan_file.h) and, for a task, from JSON. Plain
// values; each owns its texts and lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace zelvane
