// Running acceptance and check commands: `/bin/sh -c <command>` in the
// project under a time limit, the kept tail of its output, and the record of
// the run (an Acceptance; for the autopilot's settle check, a CheckOutcome).
// Runs happen on the caller's thread and share nothing; any thread may start
// one. Which commands may run at all is decided above (the plan-file rule).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/acceptance.h"
#include "records/plan_task.h"
#include "json/value.h"
#include "records/autopilot_file.h"
#include "records/daemon_protocol.h"

namespace zelvane::board {

// The time limit of a task's acceptance command when it names none, and the
// most output a record keeps.
inline constexpr uint64_t kDefaultAcceptSeconds = 600;
inline constexpr uint64_t kDefaultCheckSeconds = 300;
inline constexpr size_t kOutputKeptBytes = 4096;

// The limit a task's record gives: `timeout_seconds` when it is a
// non-negative JSON integer, clamped to 1..3600; otherwise 600.
uint64_t acceptance_limit(const ordered_json& record);

// Runs the command in `dir` and always gives a record: on a start failure no
// exit code, 0 seconds and "the command could not be started: {}"; after the
// limit, no exit code, `timed_out` and the "(stopped after {} seconds)" note.
Acceptance run_shell_command(const std::filesystem::path& dir, std::string_view command,
                             std::chrono::seconds limit);

// The last line of a text that is not blank, trimmed; lines end at "\n" (a
// "\r" before it belongs to the line end).
std::optional<std::string> last_nonblank_line(std::string_view text);

// The settle request's record of a check (records/daemon_protocol.h).
using CheckOutcome = protocol::CheckOutcome;

// The autopilot's settle check in the repository root: nothing when the
// settings name no check; the limit is `timeout_seconds` (300 when absent)
// clamped to 1..3600.
std::optional<CheckOutcome> run_check(const std::filesystem::path& root, const toml::Fork& fork);

}  // namespace zelvane::board
