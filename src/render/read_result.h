// What a store operation prints in text mode: the executor's lines, or a
// table, the stats report or the commit graph built from its JSON value.
// Called by the printing step of store operations and by the batch-script
// runner, once per operation; with --json neither calls it. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "render/operation_output.h"
#include "render/style.h"

namespace zelvane::render {

// The lines to print, each without its line end; never fails.
std::vector<std::string> render_read_result(const Command& command, const OperationOutput& output,
                                            const TermStyle& style);

// What render_read_result gives for a command shown otherwise than as its
// lines (a table, a report, a graph, a painted word); nothing for a command
// whose lines are shown as shown_lines shows them, which a caller may then
// print one by one as it goes.
std::optional<std::vector<std::string>> rendered_apart(const Command& command, const OperationOutput& output,
                                                       const TermStyle& style);

// The lines with the first word of the first line painted in `role`.
std::vector<std::string> paint_first_word(const std::vector<std::string>& lines, Role role, const TermStyle& style);

}  // namespace zelvane::render
