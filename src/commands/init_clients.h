// `zelvane init` without --project: registers this program's stdio MCP
// server with every chosen client of the registry, through the client's own
// command or an edit of its config file (backed up first, replaced whole),
// and prints a line per client and a summary, or one JSON report. Called by
// the dispatcher on its thread with standard output locked.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/daemon_start.h"
#include "clients/register.h"
#include "commands/context.h"
#include "commands/output.h"
#include "commands/spinner.h"
#include "persist/policy.h"
#include "platform/env.h"
#include "render/style.h"

namespace zelvane::commands {

// `server_args` go after `mcp` in every registration (registration_server_args).
CommandStatus init_clients(Output& out, bool dry_run, const std::vector<std::string>& clients,
                           std::string_view scope, bool json, render::ColourChoice choice,
                           platform::Env& env = platform::Env::system(),
                           const std::vector<std::string>& server_args = {});

// What a registration puts after `mcp`: "--data-dir" and the absolute path
// of the data directory in force when it was named on the command line
// (`data_dir_option`) or by ZELVANE_DATA_DIR; nothing for the per-user one,
// a project's or the policy's pin, which `zelvane mcp` finds by itself.
std::vector<std::string> registration_server_args(const std::optional<std::string>& data_dir_option,
                                                  const PolicyOutcome& policy,
                                                  platform::Env& env = platform::Env::system());

// Calls work(0) .. work(count - 1) each on a thread of its own and returns
// when all have returned.
void run_at_once(size_t count, const std::function<void(size_t)>& work);

// "user" or "project" after ASCII lower-casing; nothing otherwise.
std::optional<clients::Scope> parse_scope(std::string_view text);

// Every registry client with no ids; else those named, in registry order, or
// "no client named `{}`; known clients: {}".
Result<std::vector<clients::Client>, std::string> choose_clients_by_id(const std::vector<std::string>& ids);

// Every chosen client is planned at once, each on its own thread, so the
// runner must take calls from several threads.
Result<std::vector<clients::RegistrationOutcome>, std::string> plan_registrations(
    bool project, const std::vector<std::string>& ids, const std::optional<std::string>& home,
    const client::LaunchCommand& launch, clients::CommandRunner& runner, platform::Env& env = platform::Env::system());

// Why a registration could not be carried out; `timed_out` when the client's
// command did not finish in its limit.
struct RegistrationFailure {
  std::string text;
  bool timed_out = false;
};

// Carries out a Run, Repoint or Edit; gives the backup written, if any.
Result<std::optional<std::string>, RegistrationFailure> apply_registration(
    const clients::RegistrationOutcome& outcome, clients::CommandRunner& runner,
    platform::Env& env = platform::Env::system());

// Writes a planned config edit: folders made, the old file backed up, the
// new text put in place whole. Gives the backup written, if any.
Result<std::optional<std::filesystem::path>, std::string> write_config_edit(
    const clients::ConfigChange& change, platform::Env& env = platform::Env::system());

// The launch command followed by `extra`, arguments holding a space quoted.
std::string launch_command_text(const client::LaunchCommand& launch, const std::vector<std::string>& extra);

// Runs clients' commands under one spinner that names every command still
// running ("asking A, B whether Zelvane is registered"); nothing is shown
// where it cannot draw. Any thread, several at once.
class SpinnerRunner final : public clients::CommandRunner {
 public:
  explicit SpinnerRunner(render::ColourMode mode);
  platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::seconds limit, const std::string& message,
                            const std::string& working_dir = {}) override;

 private:
  std::string shown_message() const;  // under mu_

  render::ColourMode mode_;
  bool drawing_ = false;  // a spinner can be drawn here
  std::mutex mu_;
  std::vector<std::string> running_;  // the messages of the runs going on, in start order; under mu_
  std::unique_ptr<Spinner> spinner_;  // while one runs; under mu_
};

}  // namespace zelvane::commands
