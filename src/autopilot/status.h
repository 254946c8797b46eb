// The autopilot status of one repository: the facts gathered once (the
// machine policy, the autopilot file, each client's hooks, and the daemon's
// status view when one runs), their JSON report, the one-line state, the
// text of `zelvane autopilot status` and the doctor's "Autopilot" section.
// Gathering only reads: it writes no file and starts no daemon, and a failure
// leaves one field empty. On the caller's thread; the daemon request runs on a
// runtime of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/hooks.h"
#include "json/value.h"
#include "persist/autopilot_file.h"
#include "platform/env.h"

namespace zelvane::autopilot {

// The whole exchange of the status request with the daemon.
inline constexpr auto kStatusRequestLimit = std::chrono::seconds(5);

struct ClientHookStatus {
  std::string display;
  std::string id;
  std::string file;  // the registry's project_local, as written
  clients::HookInstallState state = clients::HookInstallState::kNotInstalled;
};

struct AutopilotStatus {
  std::filesystem::path root;
  std::string ns;
  std::vector<ClientHookStatus> hooks;
  std::vector<std::string> unverified;  // display names of clients without a hook system
  Result<std::optional<LoadedAutopilotFile>, std::string> file = std::optional<LoadedAutopilotFile>();
  std::optional<ordered_json> daemon;  // the status view of a 200 answer
  bool policy_allows = false;
};

// The facts for the repository at `root`; `data_dir` is the --data-dir option.
AutopilotStatus gather_autopilot_status(const std::filesystem::path& root,
                                        const std::optional<std::filesystem::path>& data_dir,
                                        platform::Env& env = platform::Env::system());

// {"op", "root", "namespace", "state", "follows_git", "forks_before_risky",
// "policy_allows", "file", "clients", "unverified_clients", "daemon"}.
ordered_json autopilot_status(const AutopilotStatus& status);

// "switched off by the machine policy", "off (...)", "on: ..." and the like.
std::string autopilot_state_line(const AutopilotStatus& status);

// The lines of `zelvane autopilot status`, without line breaks; orphan
// branches and journal times painted when `colour`.
std::vector<std::string> autopilot_status_lines(const AutopilotStatus& status, bool colour);

// Appends the doctor report's "Autopilot" section, each line ending in "\n".
void autopilot_report_section(std::string& out, const AutopilotStatus& status);

}  // namespace zelvane::autopilot
