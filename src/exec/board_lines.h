// The text lines of one task action's result (`zelvane task ...`, `zelvane
// plan write`); a list is render's task rows (render/board_rows.h). They read
// only members of the result object and never fail. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "json/value.h"

namespace zelvane::exec {

// Chosen by the result's "action"; none for an action that is missing or
// unknown.
std::vector<std::string> task_result_lines(const ordered_json& result);

}  // namespace zelvane::exec
