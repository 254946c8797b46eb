// The autopilot command's local actions; see autopilot.h.
#include "commands/autopilot.h"

#include <nlohmann/json.hpp>
#include <string>

#include "autopilot/status.h"
#include "json/text.h"
#include "autopilot/trust.h"
#include "persist/autopilot_file.h"
#include "persist/namespace.h"
#include "platform/replace_file.h"
#include "records/risky_rules.h"
#include "render/style.h"
#include "render/text.h"

namespace zelvane::commands {
namespace {

using Json = nlohmann::ordered_json;

// The width the rule names are padded to in `autopilot rules`.
constexpr size_t kRuleNameWidth = 20;

Result<std::filesystem::path, std::string> repository_root(platform::Env& env, const std::filesystem::path& cwd) {
  if (auto root = persist::find_project_root(cwd, env)) return *root;
  return Err(render::native_path_text(cwd) +
             " is not inside a repository (no `.git` above it). Autopilot is per repository; run this from "
             "inside one.");
}

CommandStatus switch_autopilot(Output& out, platform::Env& env, const std::filesystem::path& cwd, bool on,
                               bool json) {
  auto root = repository_root(env, cwd);
  if (!root) return Err(CommandError(std::move(root).error()));
  if (on && policy_switched_off(PolicyFeature::Autopilot)) {
    return Err(CommandError(policy_refusal_text(PolicyFeature::Autopilot)));
  }
  const std::filesystem::path path = *root / kAutopilotFileName;
  auto text = platform::read_text_file(env, path);
  if (!text) {
    if (text.error().not_found()) {
      return Err(CommandError(render::native_path_text(*root) + " has no " + std::string(kAutopilotFileName) +
                              ". `zelvane init --project --autopilot` writes one."));
    }
    return Err(CommandError(render::native_path_text(path) + " cannot be read: " + text.error().message));
  }
  auto changed = set_autopilot_enabled(*text, on);
  if (!changed) return Err(CommandError(std::move(changed).error()));
  // Switching on is this user's consent to run the file's check as it is now.
  // Where that cannot be recorded the switch still happens; the settle
  // notice then says the check did not run, and why.
  if (on) (void)autopilot::trust_autopilot_check(*root, env);
  if (*changed != *text) {
    if (auto replaced = platform::replace_file(env, path, *changed); !replaced) {
      return Err(CommandError("cannot write " + render::native_path_text(path) + ": " +
                              replaced.error().cause.message));
    }
  }
  if (json) {
    return print_text(out, json_compact_text(Json{{"op", on ? "autopilot on" : "autopilot off"},
                                             {"file", path.native()},
                                             {"enabled", on}}) +
                          "\n");
  }
  return print_text(out, "autopilot is " + std::string(on ? "on" : "off") + " for " + render::native_path_text(*root) +
                        " (" + std::string(kAutopilotFileName) + ")\n");
}

CommandStatus list_rules(Output& out, bool json, const OutputStyle& style) {
  auto rules = toml::builtin_rules_copy();
  if (!rules) return Err(CommandError(std::move(rules).error()));
  if (json) {
    Json list = Json::array();
    for (const auto& r : *rules) {
      list.push_back(Json{{"name", r.name}, {"family", r.family}, {"pattern", r.pattern}, {"example", r.example}});
    }
    return print_text(out, json_compact_text(Json{{"op", "autopilot rules"}, {"rules", std::move(list)}}) + "\n");
  }
  std::string text =
      "A shell command matching any of these is risky: memory is forked before it runs. A project adds patterns "
      "in `extra_rules` and switches rules off by name in `ignore_rules` of " +
      std::string(kAutopilotFileName) + ".\n";
  const std::string* family = nullptr;
  for (const auto& r : *rules) {
    if (!family || *family != r.family) {
      text += "\n" + render::paint(style, render::Role::kSub, r.family) + "\n";
      family = &r.family;
    }
    std::string name = r.name;
    if (name.size() < kRuleNameWidth) name.resize(kRuleNameWidth, ' ');
    text += "  " + name + " e.g. " + render::paint(style, render::Role::kDim, r.example) + "\n";
    text += "  " + std::string(kRuleNameWidth, ' ') + " " + render::paint(style, render::Role::kDim, r.pattern) +
            "\n";
  }
  return print_text(out, text);
}

CommandStatus check_command(Output& out, platform::Env& env, const std::filesystem::path& cwd,
                            const std::string& command, bool json) {
  std::vector<std::string> extra;
  std::vector<std::string> ignore;
  // Outside a repository, or with no usable file, the built-in rules apply.
  if (auto root = persist::find_project_root(cwd, env)) {
    auto loaded = load_autopilot_file(env, *root);
    if (loaded && *loaded) {
      extra = (*loaded)->shape.fork.extra_rules;
      ignore = (*loaded)->shape.fork.ignore_rules;
    }
  }
  auto rules = toml::compile_project_rules(extra, ignore);
  if (!rules) return Err(CommandError(std::move(rules).error()));
  const toml::RiskyRule* rule = toml::first_matching_rule(*rules, command);
  if (json) {
    return print_text(out, json_compact_text(Json{{"op", "autopilot check"},
                                             {"command", command},
                                             {"risky", rule != nullptr},
                                             {"rule", rule ? Json(rule->name) : Json(nullptr)},
                                             {"family", rule ? Json(rule->family) : Json(nullptr)}}) +
                          "\n");
  }
  if (!rule) return print_text(out, "not risky: no rule matches; memory would not be forked\n");
  return print_text(out, "risky: matches `" + rule->name + "` (" + rule->family +
                        "); memory would be forked before it runs\n");
}

CommandStatus status_command(Output& out, platform::Env& env, const std::filesystem::path& cwd,
                             const GlobalArgs& global, const OutputStyle& style) {
  auto root = repository_root(env, cwd);
  if (!root) return Err(CommandError(std::move(root).error()));
  std::optional<std::filesystem::path> data_dir;
  if (global.data_dir) data_dir = *global.data_dir;
  const autopilot::AutopilotStatus status = autopilot::gather_autopilot_status(*root, data_dir, env);
  if (global.json) return print_text(out, json_compact_text(autopilot::autopilot_status(status)) + "\n");
  std::string text;
  for (const std::string& line : autopilot::autopilot_status_lines(status, style.colour)) text += line + "\n";
  return print_text(out, text);
}

}  // namespace

CommandStatus autopilot_command(Output& out, const AutopilotAction& action, const GlobalArgs& global,
                                const OutputStyle& style, platform::Env& env) {
  if (std::holds_alternative<autopilot_action::Hook>(action)) {
    return Err(CommandError("internal error: `autopilot hook` is run by the dispatcher"));
  }
  auto cwd = env.current_dir();
  if (!cwd) return Err(CommandError("cannot read the working directory: " + cwd.error().message));
  if (std::holds_alternative<autopilot_action::Status>(action)) return status_command(out, env, *cwd, global, style);
  if (std::holds_alternative<autopilot_action::On>(action)) return switch_autopilot(out, env, *cwd, true, global.json);
  if (std::holds_alternative<autopilot_action::Off>(action)) {
    return switch_autopilot(out, env, *cwd, false, global.json);
  }
  if (std::holds_alternative<autopilot_action::Rules>(action)) return list_rules(out, global.json, style);
  return check_command(out, env, *cwd, std::get<autopilot_action::Check>(action).command, global.json);
}

}  // namespace zelvane::commands
