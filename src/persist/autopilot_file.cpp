#include "persist/autopilot_file.h"

#include <algorithm>

#include "platform/unicode.h"
#include "toml/editor.h"
#include "toml/read_error.h"

namespace zelvane {
namespace {

// The reader's refusal on one line of its own: the rendering ends with a line
// feed that the caller's text does not want.
std::string reading_error(const toml::TomlReadError& error) {
  std::string text = toml::render_toml_error(error);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

Result<toml::FileShape, std::string> settle_autopilot_shape(std::string_view path, toml::FileShape shape) {
  toml::Fork& fork = shape.fork;
  if (fork.check) {
    const std::string_view trimmed = platform::trim_whitespace(*fork.check);
    if (trimmed.empty()) {
      fork.check.reset();
    } else if (platform::code_point_count(trimmed) > kMaxCheckChars) {
      return Err(std::string(path) + ": the check command is over " + std::to_string(kMaxCheckChars) +
                 " characters");
    } else if (trimmed.find('\n') != std::string_view::npos) {
      return Err(std::string(path) + ": the check command must be one line");
    } else {
      fork.check = std::string(trimmed);
    }
  }
  fork.timeout_seconds =
      std::clamp<uint64_t>(fork.timeout_seconds.value_or(kDefaultCheckTimeoutSeconds), 1, kMaxCheckTimeoutSeconds);
  fork.max_files = std::max<uint64_t>(fork.max_files.value_or(kDefaultMaxFiles), 1);
  shape.enabled = shape.enabled.value_or(true);
  shape.follow.git_branch = shape.follow.git_branch.value_or(true);
  fork.before_risky = fork.before_risky.value_or(true);
  return shape;
}

Result<std::optional<LoadedAutopilotFile>, std::string> load_autopilot_file(platform::Env& env,
                                                                           const std::filesystem::path& root) {
  const std::filesystem::path path = root / kAutopilotFileName;
  const std::string shown = path.native();
  auto text = platform::read_text_file(env, path);
  if (!text) {
    if (text.error().not_found()) return std::optional<LoadedAutopilotFile>();
    return Err(shown + " cannot be read: " + text.error().message);
  }
  auto shape = toml::read_autopilot_text(*text);
  if (!shape) return Err(shown + " is not a usable autopilot file: " + reading_error(shape.error()));
  auto settled = settle_autopilot_shape(shown, std::move(shape).value());
  if (!settled) return Err(std::move(settled).error());
  return std::optional<LoadedAutopilotFile>(LoadedAutopilotFile{shown, std::move(settled).value()});
}

Result<std::string, std::string> set_autopilot_enabled(std::string_view text, bool enabled) {
  auto editor = toml::TomlEditor::parse(text);
  if (!editor) return Err("the autopilot file is not valid TOML: " + reading_error(editor.error()));
  auto set = editor->set_value({}, "enabled", toml::WriteValue::of_bool(enabled));
  if (!set) return Err(std::move(set).error());
  return editor->text();
}

}  // namespace zelvane
