// The text lines of the task tool's results: one task action (`zelvane task
// ...`, `zelvane plan write`) and the plan board (`zelvane plan show`). They
// read only members of the result object and never fail. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace zelvane::exec {

// Chosen by the result's "action"; none for an action that is missing or
// unknown.
std::vector<std::string> task_result_lines(const ordered_json& result);
// One line per task: id padded to `width` characters, status in 7, holder, title.
std::vector<std::string> task_list_lines(const ordered_json& tasks, size_t width);
// The largest character count of a string "id" among the tasks, if any.
std::optional<size_t> max_id_width(const ordered_json& tasks);

// The board grouped into ready, claimed, blocked and done.
std::vector<std::string> plan_board_lines(const ordered_json& result);

}  // namespace zelvane::exec
