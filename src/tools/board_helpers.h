// What the task tool adds around the task board on the side that can see the
// project's files: the plan-file rule that decides whether a task's
// acceptance command may run, the local run itself, and the lesson kept when
// an acceptance fails. Any thread; a run happens on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/acceptance.h"
#include "json/value.h"
#include "zelvane/result.h"

namespace zelvane::tools {

// A task's `plan_file` as the project path it names ("/" between its parts),
// or the refusal: the source-path rules, and no control characters (the name
// is shown in texts and in a suggested command).
Result<std::string, std::string> checked_plan_file(std::string_view plan_file);

// Succeeds when the project's plan file (the task's `plan_file`, else
// zelvane-plan.toml) holds exactly `command` for task `id`; otherwise the
// refusal that says how to fix it, with the plan file's name shell-quoted in
// the command it suggests.
Status<std::string> check_acceptance_in_plan(const std::filesystem::path& root,
                                             const std::optional<std::string>& plan_file, std::string_view id,
                                             std::string_view command);

// Runs a task's acceptance command in the project when the plan file holds
// it: nothing when the task has no command; a refusal when the plan does not
// hold it (nothing runs); else the run's record.
Result<std::optional<Acceptance>, std::string> run_acceptance(const std::filesystem::path& root, std::string_view id,
                                                              const ordered_json& task);

// "acceptance failed for task {}: `{}` {}" and the output's last non-blank
// line (or a note in its place when the line looks like a credential), with
// white space runs joined and cut to a lesson's length.
std::string acceptance_lesson(std::string_view id, const Acceptance& acceptance);

}  // namespace zelvane::tools
