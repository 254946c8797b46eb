/*
 * Gathers the plan templates on offer: the compiled-in texts first, then the data directory's
 * files laid over them by name. Both kinds go through check_plan_template, which puts the first
 * problem found into the entry instead of dropping it. Nothing is kept between calls, so each
 * listing reads the user's files and checks the texts again.
 */
#include "board/plan_templates.h"

#include <algorithm>

#include "board/plan_check.h"
#include "records/compiled_in.h"
#include "records/plan_file.h"
#include "toml/read_error.h"

namespace zelvane::board {

std::vector<std::pair<std::string, std::string>> built_in_plan_templates() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string_view name : toml::kPlanTemplateNames) {
    const std::string asset = "plans/" + std::string(name) + ".toml";
    out.emplace_back(std::string(name), std::string(toml::compiled_in_text(asset)));
  }
  return out;
}

TemplateCheck check_plan_template(std::string_view text) {
  auto plan = toml::read_plan_text(text);
  if (!plan.ok()) return {"", "does not parse: " + toml::render_toml_error(plan.error())};
  TemplateCheck check{plan->description.value_or(""), std::nullopt};
  // The per-task checks come first, then the graph check for cycles. The list of outside ids is
  // not used, so a template may depend on tasks it does not contain.
  if (auto st = check_plan_file(plan->task); !st.ok()) check.problem = st.error();
  else if (auto outside = plan_outside_dependencies(plan->task); !outside.ok()) check.problem = outside.error();
  return check;
}

std::vector<PlanTemplate> load_plan_templates(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::vector<PlanTemplate> out;
  for (const auto& [name, text] : texts) {
    TemplateCheck check = check_plan_template(text);
    out.push_back({name, std::move(check.description), text, std::string(kBuiltInSource), std::move(check.problem)});
  }
  return out;
}

std::vector<std::filesystem::path> list_toml_files(platform::Env& env, const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  auto names = env.list_dir(dir);
  if (!names.ok()) return out;
  for (const auto& name : names.value())
    if (name.size() > 5 && name.ends_with(".toml")) out.push_back(dir / name);
  // Sorted here so that the listing does not depend on the order list_dir gives.
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string, std::string> read_plan_text(platform::Env& env, const std::filesystem::path& path) {
  auto text = platform::read_text_file(env, path);
  if (!text.ok()) return Err("cannot read " + path.string() + ": " + text.error().message);
  return std::move(text).value();
}

std::vector<PlanTemplate> list_plan_templates(platform::Env& env,
                                              const std::optional<std::filesystem::path>& data_dir) {
  std::vector<PlanTemplate> out = load_plan_templates(built_in_plan_templates());
  if (!data_dir) return out;
  for (const auto& path : list_toml_files(env, *data_dir / kPlansFolder)) {
    auto text = read_plan_text(env, path);
    // An unreadable file is left out, so a built-in of its name stays usable. One that reads but
    // fails its check still replaces the built-in and shows its problem.
    if (!text.ok()) continue;
    // Must come before the entry is built, which moves the text away.
    TemplateCheck check = check_plan_template(text.value());
    PlanTemplate entry{path.stem().string(), std::move(check.description), std::move(text).value(), path.string(),
                       std::move(check.problem)};
    const auto same = std::find_if(out.begin(), out.end(), [&](const auto& t) { return t.name == entry.name; });
    if (same != out.end()) *same = std::move(entry);
    else out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zelvane::board
