// `zelvane init` without --project: registers this program's stdio MCP
// server with every chosen client of the registry, through the client's own
// command or an edit of its config file (backed up first, replaced whole),
// and prints a line per client and a summary, or one JSON report. Called by
// the dispatcher on its thread with standard output locked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/daemon_start.h"
#include "clients/register.h"
#include "commands/context.h"
#include "commands/output.h"
#include "platform/env.h"
#include "render/style.h"

namespace zelvane::commands {

CommandStatus init_clients(Output& out, bool dry_run, const std::vector<std::string>& clients,
                           std::string_view scope, bool json, render::ColourChoice choice,
                           platform::Env& env = platform::Env::system());

// "user" or "project" after ASCII lower-casing; nothing otherwise.
std::optional<clients::Scope> parse_scope(std::string_view text);

// Every registry client with no ids; else those named, in registry order, or
// "no client named `{}`; known clients: {}".
Result<std::vector<clients::Client>, std::string> choose_clients_by_id(const std::vector<std::string>& ids);

Result<std::vector<clients::RegistrationOutcome>, std::string> plan_registrations(
    bool project, const std::vector<std::string>& ids, const std::optional<std::string>& home,
    const client::LaunchCommand& launch, clients::CommandRunner& runner, platform::Env& env = platform::Env::system());

// Carries out a Run, Repoint or Edit; gives the backup written, if any.
Result<std::optional<std::string>, std::string> apply_registration(const clients::RegistrationOutcome& outcome,
                                                                   clients::CommandRunner& runner,
                                                                   platform::Env& env = platform::Env::system());

// Writes a planned config edit: folders made, the old file backed up, the
// new text put in place whole. Gives the backup written, if any.
Result<std::optional<std::filesystem::path>, std::string> write_config_edit(
    const clients::ConfigChange& change, platform::Env& env = platform::Env::system());

// The launch command followed by `extra`, arguments holding a space quoted.
std::string launch_command_text(const client::LaunchCommand& launch, const std::vector<std::string>& extra);

// Runs a client's command under the spinner (nothing shown where it cannot draw).
class SpinnerRunner final : public clients::CommandRunner {
 public:
  explicit SpinnerRunner(render::ColourMode mode) : mode_(mode) {}
  platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::seconds limit, const std::string& message) override;

 private:
  render::ColourMode mode_;
};

}  // namespace zelvane::commands
