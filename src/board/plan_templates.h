// Plan templates: ready-made plan files for common kinds of work. Five are
// compiled in; `.toml` files in the data directory's `plans` folder add to
// them or replace one of the same name. Each is checked as a plan, so a
// broken one is listed with its problem instead of being written. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace zelvane::board {

struct PlanTemplate {
  std::string name;         // what `--template` takes
  std::string description;  // empty when none, or when the text does not parse
  std::string text;         // the whole TOML text, as stored
  std::string source;       // "built-in", or the file's path
  std::optional<std::string> problem;  // why it cannot be used
  bool operator==(const PlanTemplate&) const = default;
};

inline constexpr std::string_view kBuiltInSource = "built-in";
// The data directory's folder of user templates.
inline constexpr std::string_view kPlansFolder = "plans";

// The compiled-in templates as (name, text), in listing order.
std::vector<std::pair<std::string, std::string>> built_in_plan_templates();

// One template per pair, in order, each with source "built-in" and checked.
std::vector<PlanTemplate> load_plan_templates(const std::vector<std::pair<std::string, std::string>>& texts);

// The problem of a template text, if any, and its description.
struct TemplateCheck {
  std::string description;
  std::optional<std::string> problem;
};
TemplateCheck check_plan_template(std::string_view text);

// The paths of the entries of `dir` whose names end in ".toml" with at least
// one character before it, in path order; nothing when it cannot be listed.
std::vector<std::filesystem::path> list_toml_files(platform::Env& env, const std::filesystem::path& dir);

// The whole text of a file, or "cannot read {}: {}".
Result<std::string, std::string> read_plan_text(platform::Env& env, const std::filesystem::path& path);

// The built-ins, then the data directory's user templates (a file named like
// an earlier entry replaces it in place). Never fails.
std::vector<PlanTemplate> list_plan_templates(platform::Env& env, const std::optional<std::filesystem::path>& data_dir);

}  // namespace zelvane::board
