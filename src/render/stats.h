// The `zelvane stats` report: the usage counters for all projects together
// and for each project and client. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/json_fields.h"
#include "render/style.h"

namespace zelvane::render {

// The report's lines (at least nine) from the stats value; anything missing
// counts as empty or zero.
std::vector<std::string> render_stats_lines(const Json& stats, const TermStyle& style);

// The six counter lines of one counters object, each beginning with two
// blanks; never painted.
std::vector<std::string> counters_lines(const Json& counters);

// Tokens estimated from a byte count: n / 4 rounded up.
uint64_t token_estimate(uint64_t bytes);

}  // namespace zelvane::render
