// The small aligned tables of `diff`, `facts`, `ls` / `at` and `branches`,
// built from the executor's JSON value. Each renderer returns lines without
// line ends, never fails, and reads every member defensively. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "render/json_fields.h"
#include "render/operation_output.h"
#include "render/style.h"

namespace zelvane::render {

using Lines = std::vector<std::string>;

// `zelvane diff`: one line per change, or the note that nothing differs.
Lines render_diff_lines(const Json& value, const TermStyle& style);
std::string diff_row_line(const Json& row, const TermStyle& style);

// `zelvane facts`: key, status and value of each fact.
Lines render_facts_lines(const Json& value, const TermStyle& style);
std::string fact_row_line(const Json& row, size_t key_width, const TermStyle& style);

// `zelvane ls` and `zelvane at` without a key: with no terminal width or
// with `full`, whole values (the executor's lines byte for byte when control
// characters are not escaped); else the keys and their values cut to the
// terminal. Every key and value is one cell (shown_cell).
Lines render_keys_lines(const OperationOutput& output, bool full, const TermStyle& style);
// One key row; sets `cut` when the value was shortened.
std::string key_row_line(const Json& row, size_t key_width, size_t value_width, std::string_view ellipsis,
                         const TermStyle& style, bool& cut);

// One row of `zelvane log` without the graph:
// "{short id}\tseq {}\t{} op(s)\t{message}".
std::string log_row_text(std::string_view short_id, uint64_t seq, uint64_t op_count, std::string_view message);
// `zelvane log` without the graph: the executor's lines when control
// characters are not escaped, else each row rebuilt from its commit with the
// message as one cell.
Lines render_log_lines(const OperationOutput& output, const TermStyle& style);

// `zelvane branches`.
Lines render_branches_lines(const Json& value, const TermStyle& style);
std::string branch_row_line(const Json& row, size_t name_width, std::string_view default_name,
                            const TermStyle& style);

// The largest of `start` and the character counts of every row's text `key`
// as the style shows it.
size_t widest_key(const Json& rows, size_t start, const TermStyle& style);

}  // namespace zelvane::render
