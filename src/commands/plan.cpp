// The local plan commands; see plan.h.
#include "commands/plan.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/plan_check.h"
#include "board/plan_templates.h"
#include "commands/store_ops.h"
#include "json/text.h"
#include "platform/replace_file.h"
#include "render/text.h"

namespace zelvane::commands {
namespace {

using Json = nlohmann::ordered_json;

CommandStatus print_json(Output& out, const Json& value) { return print_text(out, json_compact_text(value) + "\n"); }

std::optional<std::filesystem::path> data_dir_if_known(const GlobalArgs& global, platform::Env& env) {
  auto dir = command_data_dir(global, env);
  if (!dir) return std::nullopt;
  return *dir;
}

std::string cannot_write(const std::filesystem::path& target, const std::string& why) {
  return "cannot write " + render::native_path_text(target) + ": " + why;
}

// Creates `target` holding `text`, failing when anything is there already.
// A file this call created and could not fill is removed again.
CommandStatus create_new_file(platform::Env& env, const std::filesystem::path& target, std::string_view text) {
  auto file = env.open_file(target, platform::kWrite | platform::kCreate | platform::kExclusive, 0644);
  if (!file) {
    if (file.error().code == EEXIST) {
      return Err(CommandError(render::native_path_text(target) +
                              " is already there; write elsewhere, or pass --force to replace it"));
    }
    return Err(CommandError(cannot_write(target, file.error().message)));
  }
  platform::OsStatus written = (*file)->write_all(text);
  if (written) written = (*file)->sync();
  if (written) written = (*file)->close();
  if (!written) {
    (void)env.remove_file(target);
    return Err(CommandError(cannot_write(target, written.error().message)));
  }
  return {};
}

}  // namespace

CommandStatus plan_check(Output& out, const command::Plan& plan, const plan_action::Check& check,
                         const GlobalArgs& global) {
  auto loaded = load_plan_file(check.file, plan.allow_secret);
  if (!loaded) return Err(CommandError(std::move(loaded).error()));
  auto outside = board::plan_outside_dependencies(loaded->tasks);
  if (!outside) return Err(CommandError(loaded->shown_path + ": " + outside.error()));
  std::vector<std::string> ready;
  size_t with_acceptance = 0;
  for (const PlanTask& task : loaded->tasks) {
    if (task.depends_on.empty()) ready.push_back(task.id);
    if (task.accept) ++with_acceptance;
  }
  const size_t count = loaded->tasks.size();
  if (global.json) {
    return print_json(out, Json{{"op", "plan check"},
                                {"file", loaded->shown_path},
                                {"ok", true},
                                {"tasks", count},
                                {"ready_first", ready},
                                {"with_acceptance", with_acceptance},
                                {"outside", *outside}});
  }
  std::string text = loaded->shown_path + ": " + std::to_string(count) + " task" + (count == 1 ? "" : "s") +
                     ", no cycle, " + std::to_string(with_acceptance) + " with an acceptance command\n";
  text += "  ready first: " + (ready.empty() ? std::string("none") : joined(ready, ", ")) + "\n";
  if (!outside->empty()) {
    text += "  depends on tasks that must already be on the board: " + joined(*outside, ", ") + "\n";
  }
  return print_text(out, text);
}

CommandStatus plan_new(Output& out, const command::Plan&, const plan_action::New& options,
                       const GlobalArgs& global, platform::Env& env) {
  const std::vector<board::PlanTemplate> templates =
      board::list_plan_templates(env, data_dir_if_known(global, env));
  const auto chosen = std::find_if(templates.begin(), templates.end(),
                                   [&](const board::PlanTemplate& t) { return t.name == options.template_; });
  if (chosen == templates.end()) {
    std::vector<std::string> names;
    for (const auto& t : templates) names.push_back(t.name);
    return Err(CommandError("there is no template `" + options.template_ + "`; the templates are: " +
                            joined(names, ", ")));
  }
  if (chosen->problem) {
    return Err(CommandError("the template `" + chosen->name + "` cannot be used: " + *chosen->problem + " (" +
                            chosen->source + ")"));
  }

  std::filesystem::path target;
  if (options.file) {
    auto cwd = env.current_dir();
    target = normalise_path((cwd ? *cwd : std::filesystem::path()) / *options.file);
  } else {
    target = project_root_of_cwd(env) / board::kDefaultPlanFile;
  }
  if (options.force) {
    if (auto replaced = platform::replace_file(env, target, chosen->text); !replaced) {
      return Err(CommandError(cannot_write(target, replaced.error().cause.message)));
    }
  } else if (auto created = create_new_file(env, target, chosen->text); !created) {
    return created;
  }

  auto written = board::parse_plan_file(chosen->text);
  const size_t count = written ? written->task.size() : 0;
  if (global.json) {
    return print_json(out, Json{{"op", "plan new"},
                                {"template", chosen->name},
                                {"file", target.native()},
                                {"tasks", count}});
  }
  return print_text(out, "wrote " + render::native_path_text(target) + " from the `" + chosen->name + "` template: " +
                        std::to_string(count) + " tasks\n" +
                        "  fill in each empty `accept` with a command that exits 0 when that task is done, "
                        "then run `zelvane plan write`\n");
}

CommandStatus plan_templates(Output& out, const GlobalArgs& global, platform::Env& env) {
  const std::optional<std::filesystem::path> data_dir = data_dir_if_known(global, env);
  const std::vector<board::PlanTemplate> templates = board::list_plan_templates(env, data_dir);
  if (global.json) {
    Json list = Json::array();
    for (const auto& t : templates) {
      list.push_back(Json{{"name", t.name},
                          {"description", t.description},
                          {"source", t.source},
                          {"problem", t.problem ? Json(*t.problem) : Json(nullptr)}});
    }
    return print_json(out, Json{{"op", "plan templates"}, {"templates", std::move(list)}});
  }
  size_t width = 0;
  for (const auto& t : templates) width = std::max(width, render::char_count(t.name));
  std::string text;
  for (const auto& t : templates) {
    text += t.name + std::string(width - render::char_count(t.name), ' ') + "  ";
    if (t.problem) {
      text += "cannot be used: " + *t.problem + " (" + t.source + ")";
    } else {
      text += t.description;
      if (t.source != board::kBuiltInSource) text += "  (" + t.source + ")";
    }
    text += '\n';
  }
  text += "start one with `zelvane plan new --template <name>`; add your own as .toml files in " +
          (data_dir ? render::native_path_text(*data_dir / board::kPlansFolder)
                    : std::string("the data directory's plans folder")) +
          "\n";
  return print_text(out, text);
}

}  // namespace zelvane::commands
