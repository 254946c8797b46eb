// Whether the server "zelvane" is registered with a client, and whether it
// launches this program: asked of the client's own status command when it
// can be run (whole output read, 30 s at most), else read from its config
// file. Never writes. Any thread; the runner it is given says how a command
// is shown running.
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

// Time limits of a client's commands.
inline constexpr std::chrono::seconds kStatusLimit{30};
inline constexpr std::chrono::seconds kChangeLimit{120};

// Runs a client's command: program at `program`, argv[0] the program, input
// empty, the whole output kept up to platform::kWholeOutputBytes, the group
// killed after `limit`. `message` says what is going on while it runs.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::seconds limit, const std::string& message) = 0;
};

// Runs without showing anything.
class QuietRunner : public CommandRunner {
 public:
  platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::seconds limit, const std::string& message) override;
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
  std::optional<std::string> other;  // kElsewhere: what it launches, when recognised
  std::string reason;                // kNoAnswer
  StatusSource source;
};

RegistrationStatus registration_status(const Client& client, Scope scope, const std::string& home,
                                       const client::LaunchCommand& launch, CommandRunner& runner,
                                       platform::Env& env = platform::Env::system());

// Reading a status command's output (exit status aside): not registered
// without the word "zelvane"; registered when `program` stands in it as a whole word
// (backslashes read as "/"); else elsewhere, with the first word naming
// zelvane and a path.
RegistrationStatus read_status_output(std::string_view text, std::string_view program);

}  // namespace zelvane::clients
