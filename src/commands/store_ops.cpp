// Store operations on the in-process road; see store_ops.h.
#include "commands/store_ops.h"

#include <cmath>

#include "board/plan_check.h"
#include "board/plan_templates.h"
#include "json/text.h"
#include "render/read_result.h"
#include "tools/session.h"
#include "upkeep/secret_scan.h"
#include "upkeep/write_guard.h"

namespace zelvane::commands {
namespace {

constexpr std::string_view kPlanFileName = board::kDefaultPlanFile;

// The components of `path` below `root` joined with "/", when `path` lies
// under `root`.
std::optional<std::string> relative_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::string joined;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p->native();
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

exec::ExecContext local_run_context(platform::Env& env) {
  auto ns = resolve_namespace(std::nullopt, env);
  exec::ExecContext context;
  context.ns = ns ? ns.value().name : std::string(persist::kDefaultNamespace);
  context.project_root = project_root_of_cwd(env);
  context.shared = tools::new_shared_tool_state();
  return context;
}

Result<LoadedPlan, std::string> load_plan_file(const std::optional<std::string>& file,
                                               const std::optional<std::string>& allow_secret, platform::Env& env) {
  auto cwd = env.current_dir();
  const std::filesystem::path working = cwd ? *cwd : std::filesystem::path();
  const std::filesystem::path root = project_root_of_cwd(env);
  const std::filesystem::path path = file ? normalise_path(working / *file) : root / kPlanFileName;

  LoadedPlan loaded;
  loaded.plan_file = relative_inside(path, root);
  loaded.shown_path = loaded.plan_file ? *loaded.plan_file : path.native();

  auto text = board::read_plan_text(env, path);
  if (!text) {
    if (file) return Err(std::move(text).error());
    return Err(text.error() + "; write one, or start from a template with `zelvane plan new --template <name>`");
  }
  std::optional<std::string_view> allow;
  if (allow_secret) allow = *allow_secret;
  auto allowed = upkeep::allow_list(allow);
  if (!allowed) return Err(allowed.error().text());
  if (auto scanned = upkeep::scan_for_secrets("plan file " + loaded.shown_path, text.value(), allowed.value());
      !scanned) {
    return Err(scanned.error().text());
  }
  auto plan = board::parse_plan_file(text.value());
  if (!plan) return Err(loaded.shown_path + ": " + plan.error());
  if (!loaded.plan_file) {
    for (const auto& task : plan.value().task) {
      if (!task.accept) continue;
      return Err(path.native() + " is outside this project (" + root.native() +
                 "), and it has acceptance commands, which run only from a plan file in the project; move it "
                 "inside");
    }
  }
  loaded.tasks = std::move(plan.value().task);
  return loaded;
}

Status<std::string> prepare_local_operation(Command& command, platform::Env& env) {
  // JSON has no NaN or infinity: the daemon would read such an importance as
  // not given. Refused here, with the store's own text, on either road.
  if (const auto* put = std::get_if<command::Put>(&command); put && put->importance &&
                                                            !std::isfinite(*put->importance)) {
    return Err(StoreError(StoreError::InvalidImportance{*put->importance}).text());
  }
  auto* plan = std::get_if<command::Plan>(&command);
  if (!plan) return {};
  auto* write = std::get_if<plan_action::Write>(&plan->action);
  if (!write) return {};
  auto loaded = load_plan_file(write->file, plan->allow_secret, env);
  if (!loaded) return Err(std::move(loaded).error());
  write->tasks = std::move(loaded.value().tasks);
  write->plan_file = std::move(loaded.value().plan_file);
  return {};
}

platform::OsStatus print_operation_output(Output& out, const Command& command, const exec::Output& result, bool json,
                                          const OutputStyle& style) {
  if (json) return out.write(json_compact_text(result.json) + "\n");
  if (auto apart = render::rendered_apart(command, result, style)) {
    for (const auto& line : *apart) {
      if (auto written = out.write(line + "\n"); !written) return written;
    }
    return {};
  }
  for (const auto& line : result.lines) {
    std::string text;
    text.reserve(line.size() + 1);
    render::append_shown_line(text, style, line);
    text += '\n';
    if (auto written = out.write(text); !written) return written;
  }
  return {};
}

CommandStatus run_ephemeral_operation(const GlobalArgs& global, const Command& command, Output& out,
                                      const OutputStyle& style) {
  Command completed = command;
  if (auto prepared = prepare_local_operation(completed); !prepared) return Err(CommandError(prepared.error()));
  return run_local_operation(store_new("main"), global, completed, out, style);
}

CommandStatus run_local_operation(const std::shared_ptr<BranchStore>& store, const GlobalArgs& global,
                                  const Command& command, Output& out, const OutputStyle& style) {
  const exec::ExecContext context = local_run_context();
  auto result = exec::execute_operation(store, global.branch, command, context);
  if (!result) {
    if (const auto* store_error = result.error().store_error()) return Err(CommandError(*store_error));
    return Err(CommandError(result.error().text()));
  }
  if (auto printed = print_operation_output(out, command, result.value(), global.json, style); !printed) {
    return Err(write_error_text(printed.error()));
  }
  return {};
}

}  // namespace zelvane::commands
