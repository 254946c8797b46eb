// The autopilot's hook groups in a client's project-local settings file
// (Claude Code's layout: hooks.<Event> lists of matcher groups): the groups
// Zelvane installs, their installation and removal by position-keeping edits
// that leave other tools' groups, comments and layout alone, and whether they
// are in place. Plans only; never writes. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/daemon_start.h"
#include "clients/file_change.h"
#include "clients/json_edit.h"
#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane::clients {

struct HookRow {
  std::string_view event;
  std::optional<std::string_view> matcher;
  bool async = false;
};

// PreToolUse, PostToolUse, PostToolUseFailure and Stop, in that order.
extern const HookRow kAutopilotHooks[4];

Json hook_entry(const HookRow& row, const client::LaunchCommand& launch, std::string_view client_id);
Json hooks_object(const client::LaunchCommand& launch, std::string_view client_id);
// An object whose "hooks" is a non-empty list of objects whose every "args"
// holds "autopilot" followed by "hook".
bool is_autopilot_group(const Json& value);

struct HookEdit {
  ChangeKind kind = ChangeKind::kUpToDate;
  std::string text;
};
Result<HookEdit, std::string> install_hooks(std::string_view text, const client::LaunchCommand& launch,
                                            std::string_view client_id, bool remove);

// The settings file at `project_local` under the root, read at most once.
// A file whose real target lies outside the root, or (unless removing) a link
// that leads nowhere, is refused with the text of check_inside_project; when
// installing, a key given twice on the way to the hooks is refused too.
Result<FileChange, std::string> plan_hooks_file(const std::filesystem::path& project_root,
                                                std::string_view project_local, std::string_view display,
                                                const client::LaunchCommand& launch, std::string_view client_id,
                                                bool remove, platform::Env& env = platform::Env::system());

enum class HookInstallState { kInstalled, kPartial, kNotInstalled };
HookInstallState hooks_installed(const std::filesystem::path& settings,
                                 platform::Env& env = platform::Env::system());

}  // namespace zelvane::clients
