// The rows of `zelvane task list`, `zelvane plan show` and `zelvane find`,
// built from the task tool's and the search tool's JSON. Every stored text in
// them (an id, a status, a holder, a title, a key, a snippet) is one cell as
// shown_cell shows it: with control characters escaped no stored text can
// break a row or forge one; without, the rows hold the stored bytes (the
// executor's own lines are these rows under a default TermStyle). Members are
// read defensively. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "render/json_fields.h"
#include "render/style.h"

namespace zelvane::render {

// One row per task: the id padded to the widest id, the status padded to 7
// characters, " by {holder}" when held, two blanks, the title. "no tasks"
// when the list is empty.
std::vector<std::string> task_list_rows(const Json& tasks, const TermStyle& style);

// The board (the result's "tasks") grouped into ready, claimed, blocked and
// done, each group under "{label} ({count})"; the note on writing a plan when
// there are no tasks.
std::vector<std::string> plan_board_rows(const Json& result, const TermStyle& style);

// One row per hit: its key padded to the widest key, two blanks, its snippet.
std::vector<std::string> find_rows(const Json& hits, const TermStyle& style);

}  // namespace zelvane::render
