#include "tools/board_helpers.h"

#include <chrono>

#include "base/shell_quote.h"
#include "board/acceptance.h"
#include "board/claim_actions.h"
#include "board/plan_check.h"
#include "platform/env.h"
#include "tools/lessons.h"
#include "upkeep/facts.h"
#include "upkeep/secret_scan.h"

namespace zelvane::tools {
namespace {

std::string tick(std::string_view text) { return "`" + std::string(text) + "`"; }

// Why the plan file does not hold `command` for `id`, if it does not.
std::optional<std::string> plan_reason(const std::filesystem::path& file, const std::string& name, std::string_view id,
                                       std::string_view command) {
  auto text = platform::read_text_file(platform::Env::system(), file);
  if (!text.ok()) return "there is no readable " + tick(name) + " in this project";
  auto plan = board::parse_plan_file(text.value());
  if (!plan.ok()) return tick(name) + " could not be read: " + plan.error();
  for (const auto& task : plan->task) {
    if (task.id != id) continue;
    if (!task.accept) return tick(name) + " gives task " + tick(id) + " no command";
    if (*task.accept != command) return tick(name) + " gives task " + tick(id) + " the command " + tick(*task.accept);
    return std::nullopt;
  }
  return tick(name) + " has no task " + tick(id);
}

}  // namespace

Result<std::string, std::string> checked_plan_file(std::string_view plan_file) {
  for (const char c : plan_file) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Err(std::string("`plan_file` must not hold control characters"));
    }
  }
  auto names = upkeep::check_source_paths({std::string(plan_file)});
  if (!names.ok()) return Err(std::move(names).error());
  return std::move(names.value().front());
}

Status<std::string> check_acceptance_in_plan(const std::filesystem::path& root,
                                             const std::optional<std::string>& plan_file, std::string_view id,
                                             std::string_view command) {
  auto checked = checked_plan_file(plan_file.value_or(std::string(board::kDefaultPlanFile)));
  if (!checked.ok()) return Err("the task's plan file cannot be used: " + checked.error());
  const std::string& name = checked.value();
  // The name is relative with "/" between its parts, as this platform's paths are.
  const auto reason = plan_reason(root / name, name, id, command);
  if (!reason) return {};
  return Err("task " + tick(id) + " has the acceptance command " + tick(command) + ", but " + *reason +
             ". An acceptance command runs only when the repository's plan file holds the same command for the "
             "same task, so a command written into shared memory cannot run on its own. Add it to " + tick(name) +
             " (then `zelvane plan write " + shell_quoted(name) + "`), or remove it from the task.");
}

Result<std::optional<Acceptance>, std::string> run_acceptance(const std::filesystem::path& root, std::string_view id,
                                                              const ordered_json& task) {
  if (!task.is_object()) return std::optional<Acceptance>();
  const auto command = board::task_accept_command(task);
  if (!command) return std::optional<Acceptance>();
  std::optional<std::string> plan_file;
  if (const auto it = task.find("plan_file"); it != task.end() && it->is_string()) plan_file = it->get<std::string>();
  if (auto allowed = check_acceptance_in_plan(root, plan_file, id, *command); !allowed.ok())
    return Err(std::move(allowed).error());
  const auto limit = std::chrono::seconds(board::acceptance_limit(task));
  return std::optional<Acceptance>(board::run_shell_command(root, *command, limit));
}

std::string acceptance_lesson(std::string_view id, const Acceptance& a) {
  std::string outcome = a.timed_out ? "ran out of time"
                        : a.exit_code ? "exited " + std::to_string(*a.exit_code)
                                      : "did not finish";
  std::string text = "acceptance failed for task " + std::string(id) + ": `" + a.command + "` " + outcome;
  if (const auto line = board::last_nonblank_line(a.output)) {
    const bool clean = upkeep::scan_for_secrets("output", *line, {}).ok();
    text += ": " + (clean ? *line : std::string("(its last line looked like a credential)"));
  }
  auto lesson = validate_lesson(text);
  return lesson.ok() ? std::move(lesson).value() : text;
}

}  // namespace zelvane::tools
