// The command context's helpers; see context.h.
#include "commands/context.h"

#include <vector>

#include "persist/datadir.h"
#include "zelvane/utf8.h"
#include "tools/session.h"

namespace zelvane::commands {

std::string CommandError::text() const {
  if (const auto* error = std::get_if<StoreError>(&value_)) return error->text();
  return std::get<std::string>(value_);
}

Result<persist::ResolvedNamespace, std::string> resolve_namespace(const std::optional<std::string>& option,
                                                                  platform::Env& env) {
  // Not UTF-8 counts as unset; an empty or blank value is passed on and
  // skipped by the order of sources.
  std::optional<std::string> variable = env.get_var("ZELVANE_NAMESPACE");
  if (variable && !is_valid_utf8(*variable)) variable.reset();
  auto cwd = env.current_dir();
  if (!cwd) return Err("cannot read the working directory: " + cwd.error().message);
  return persist::namespace_from_args(option, variable, *cwd, env);
}

std::filesystem::path project_root_of_cwd(platform::Env& env) {
  auto cwd = env.current_dir();
  const std::filesystem::path working = cwd ? *cwd : std::filesystem::path();
  return persist::find_project_root(working, env).value_or(working);
}

Result<std::optional<std::string>, std::string> checked_data_dir_option(const std::optional<std::string>& text,
                                                                        platform::Env& env) {
  if (!text) return std::optional<std::string>();
  if (text->empty()) return Err(std::string("--data-dir is empty; name a directory, or leave the option out"));
  const std::filesystem::path path(*text);
  if (path.is_absolute()) return text;
  auto cwd = env.current_dir();
  if (!cwd) return Err("cannot read the working directory: " + cwd.error().message);
  return std::optional<std::string>((*cwd / path).lexically_normal().native());
}

Result<std::filesystem::path, std::string> command_data_dir(const GlobalArgs& global, platform::Env& env) {
  std::optional<std::filesystem::path> requested;
  if (global.data_dir) requested = std::filesystem::path(*global.data_dir);
  auto dir = persist::check_data_dir_pin(requested, machine_policy(), env);
  if (!dir) return Err(persist::data_dir_error_text(dir.error()));
  return std::move(dir.value().path);
}

Status<std::string> pin_persist_data_dir(PersistArgs& args, const PolicyOutcome& policy, platform::Env& env) {
  if (args.ephemeral) return {};
  std::optional<std::filesystem::path> requested;
  if (args.data_dir) requested = std::filesystem::path(*args.data_dir);
  auto dir = persist::check_data_dir_pin(requested, policy, env);
  if (!dir) return Err(persist::data_dir_error_text(dir.error()));
  args.data_dir = dir.value().path.native();
  return {};
}

bool policy_allows(PolicyFeature feature) { return policy_allows(machine_policy(), feature); }
bool policy_switched_off(PolicyFeature feature) { return !policy_allows(feature); }
std::string policy_refusal_text(PolicyFeature feature) { return policy_refusal_text(machine_policy(), feature); }

std::string styled_note_text(const OutputStyle& style, std::string_view text) {
  return render::print_note_line(style, text);
}

CommandError write_error_text(const platform::OsError& error) {
  return CommandError("cannot write output: " + error.message);
}

CommandStatus print_text(Output& out, std::string_view text) {
  if (auto written = out.write(text); !written) return Err(write_error_text(written.error()));
  return {};
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string padded(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::filesystem::path normalise_path(const std::filesystem::path& path) {
  std::filesystem::path out = path.root_path();
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (const auto& part : parts) out /= part;
  return out;
}

std::shared_ptr<tools::ToolSession> new_cli_tool_context(std::shared_ptr<BranchStore> store, std::string ns) {
  auto session = tools::new_tool_session(std::move(store));
  tools::set_session_namespace(*session, std::move(ns));
  return session;
}

}  // namespace zelvane::commands
