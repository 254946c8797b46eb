// The repository's autopilot file, zelvane-autopilot.toml: loading it with its
// defaults and limits applied, and the one edit the program makes to it, the
// switch of `enabled`. Stateless: each load reads the file afresh. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "records/autopilot_file.h"
#include "zelvane/result.h"

namespace zelvane {

inline constexpr std::string_view kAutopilotFileName = "zelvane-autopilot.toml";

// The limits and defaults of the file's settings.
inline constexpr uint64_t kDefaultCheckTimeoutSeconds = 300;
inline constexpr uint64_t kMaxCheckTimeoutSeconds = 3600;
inline constexpr uint64_t kDefaultMaxFiles = 5;
inline constexpr size_t kMaxCheckChars = 1000;

// A loaded file: every setting has its value (defaults filled in, limits
// applied) except `fork.check`, which is a non-blank single line of at most
// kMaxCheckChars characters, or absent.
struct LoadedAutopilotFile {
  std::string path;  // the repository root joined with kAutopilotFileName
  toml::FileShape shape;
};

// Reads `root`/zelvane-autopilot.toml. Nothing when there is no such file;
// otherwise the loaded file or one of the texts "{} cannot be read: {}",
// "{} is not a usable autopilot file: {}", "{}: the check command is over {}
// characters", "{}: the check command must be one line".
Result<std::optional<LoadedAutopilotFile>, std::string> load_autopilot_file(platform::Env& env,
                                                                           const std::filesystem::path& root);

// The defaults and limits applied to a file's contents as read.
Result<toml::FileShape, std::string> settle_autopilot_shape(std::string_view path, toml::FileShape shape);

// `text` with the top-level `enabled` set to `enabled`, every other byte kept.
// An existing `enabled` has only its value replaced; a missing one becomes a
// top-level line before the first table header. Refusals: "the autopilot file
// is not valid TOML: {}", and the editor's own texts.
Result<std::string, std::string> set_autopilot_enabled(std::string_view text, bool enabled);

}  // namespace zelvane
