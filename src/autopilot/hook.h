// `zelvane autopilot hook --client <id>`: one hook event of an agent's client
// (before a shell command or a file edit, after a shell command, at Stop)
// turned into at most two requests to the running daemon's autopilot route:
// a fork before a risky command, an edit note before a file edit, and after a
// step the open forks and their settlement by the project's check, which runs
// in this process. Never starts a daemon and never fails: every run ends with
// a short result text that the command line drops. One thread; each run
// builds a single-threaded runtime of its own for its requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "board/acceptance.h"
#include "client/daemon_start.h"
#include "json/value.h"
#include "records/daemon_protocol.h"
#include "platform/env.h"
#include "platform/runtime.h"

namespace zelvane::autopilot {

// The whole exchange of one hook request with the daemon.
inline constexpr auto kHookRequestLimit = std::chrono::seconds(3);

// The event as the client writes it; a key of another JSON type is missing.
struct HookEvent {
  std::string hook_event_name;
  std::optional<std::string> cwd;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_use_id;
  std::optional<std::string> command;        // tool_input.command
  std::optional<std::string> file_path;      // tool_input.file_path
  std::optional<std::string> notebook_path;  // tool_input.notebook_path
  std::optional<std::string> error;
  bool has_tool_response = false;
  std::optional<std::string> stdout_text;  // tool_response.stdout
  std::optional<std::string> stderr_text;  // tool_response.stderr
  std::optional<int64_t> exit_code;        // tool_response.exit_code, a whole number within 64 bits
};

// The result text of one run for `client` (the --client value) and the bytes
// of standard input, with the process's environment.
std::string autopilot_hook(std::string_view client, std::string_view input,
                           platform::Env& env = platform::Env::system());

// The event, or none when `input` is not a JSON object with a text
// `hook_event_name`.
std::optional<HookEvent> read_hook_event(std::string_view input);

// The reply of a 200 answer within kHookRequestLimit; none for anything else.
std::optional<ordered_json> post_autopilot_request(platform::Runtime& runtime, const client::DaemonAddress& address,
                                                   const protocol::AutopilotRequest& request);

// How the agent's own command ended, when no check is configured.
board::CheckOutcome outcome_from_tool_result(const HookEvent& event);

// The code of a first line "Exit code <n>".
std::optional<int64_t> exit_code_from_error(std::string_view text);
// The code of a last non-blank line "exit:<n>".
std::optional<int64_t> exit_code_from_output(std::string_view text);

// The file as sent in `edit`: relative to the root when it lies under it.
std::string relative_file_path(const std::filesystem::path& root, std::string_view file);

// The reply when its `open` is a non-empty list; else none.
std::optional<ordered_json> open_forks_in_reply(const std::optional<ordered_json>& reply);

}  // namespace zelvane::autopilot
