// Whether the server "zelvane" is registered with a client in one scope, and
// whether it launches this program: read from that scope's own config file,
// and in user scope asked of the client's own status command (run in the
// home directory, whole output read, 30 s at most) when the file does not
// settle it. Never writes. Any thread, several at once; the runner it is
// given says how a command is shown running.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/daemon_start.h"
#include "clients/paths.h"
#include "clients/registry.h"
#include "platform/env.h"
#include "platform/process.h"

namespace zelvane::clients {

// The message while a status command runs: prefix, display name, suffix.
inline constexpr std::string_view kAskingPrefix = "asking ";
inline constexpr std::string_view kAskingSuffix = " whether Zelvane is registered";

// Time limits of a client's commands.
inline constexpr std::chrono::seconds kStatusLimit{30};
inline constexpr std::chrono::seconds kChangeLimit{120};

// Runs a client's command: program at `program`, argv[0] the program, input
// empty, the whole output kept up to platform::kWholeOutputBytes, the group
// killed after `limit`, in `working_dir` (empty: this process's own).
// `message` says what is going on while it runs. An implementation may be
// called from several threads at once.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::seconds limit, const std::string& message,
                                    const std::string& working_dir = {}) = 0;
};

// Runs without showing anything.
class QuietRunner : public CommandRunner {
 public:
  platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::seconds limit, const std::string& message,
                            const std::string& working_dir = {}) override;
};

struct StatusCommand {
  std::string binary;   // the registry's name for it
  std::string program;  // where PATH has it
  std::vector<std::string> args;
  std::string shown;  // "claude mcp get zelvane"
};

// The client's status command, or nothing without [client.cli], `status` or
// the binary on PATH.
std::optional<StatusCommand> status_command(const Client& client, platform::Env& env = platform::Env::system());

enum class StatusState { kRegistered, kElsewhere, kNotRegistered, kNoAnswer };

struct StatusSource {
  enum class Kind { kNone, kConfigPath, kCommandLine };
  Kind kind = Kind::kNone;
  std::string text;  // the path or the shown command line
};

struct RegistrationStatus {
  StatusState state = StatusState::kNotRegistered;
  std::optional<std::string> other;  // kElsewhere: what it launches, when recognised (controls escaped)
  std::string reason;                // kNoAnswer (controls escaped)
  bool timed_out = false;            // kNoAnswer: the status command did not answer in kStatusLimit
  StatusSource source;
};

// "did not answer in 30 s": the words of a status command past its limit.
std::string did_not_answer_text();

RegistrationStatus registration_status(const Client& client, Scope scope, const std::string& home,
                                       const client::LaunchCommand& launch, CommandRunner& runner,
                                       platform::Env& env = platform::Env::system());

// Reading a status command's output (exit status aside), terminal escapes
// already removed: not registered without the word "zelvane"; registered when
// `program` stands in it as a whole word (backslashes read as "/") and so
// does each of `after` (the arguments a registration puts after `mcp`), and
// when `after` is empty no "--data-dir" does; else elsewhere, with the first
// word naming zelvane and a path.
RegistrationStatus read_status_output(std::string_view text, std::string_view program,
                                      const std::vector<std::string>& after = {});

}  // namespace zelvane::clients
