// `zelvane doctor`: how this installation stands (the program a registration
// launches, the data directory and the daemon that holds it, the Brain, the
// machine policy, autopilot here, and each registry client's registration),
// as a short or a full text or as one JSON object. Changes nothing, starts no
// daemon, and runs even when the machine policy cannot be loaded. Called by
// the dispatcher on its thread with standard output locked; client status
// commands run all at once, each bounded in time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/daemon_start.h"
#include "clients/status.h"
#include "commands/context.h"
#include "commands/output.h"
#include "platform/env.h"
#include "render/doctor_report.h"

namespace zelvane::commands {

// The row of one registry client for the home directory (nothing: every
// row is undetermined, "no home directory"): its user registration, or,
// with none, one in the working directory's project file.
render::ClientRow client_row(const clients::Client& client, const std::optional<std::string>& home,
                             const client::LaunchCommand& launch, clients::CommandRunner& runner,
                             platform::Env& env = platform::Env::system());
// Every client is asked at once, each on its own thread; a registration is
// expected to put `server_args` after `mcp` (registration_server_args).
std::vector<render::ClientRow> doctor_client_rows(const std::optional<std::string>& home,
                                                  clients::CommandRunner& runner,
                                                  platform::Env& env = platform::Env::system(),
                                                  const std::vector<std::string>& server_args = {});

// The data directory a client started here with `--data-dir` set to
// `requested` (nothing: without it) would use, the endpoint of the daemon
// that holds it, and what a read-only look at its log finds (within ten
// seconds). Never fails.
render::DataDirStatus data_dir_status(const PolicyOutcome& policy,
                                      const std::optional<std::filesystem::path>& requested = std::nullopt,
                                      platform::Env& env = platform::Env::system());

// {"namespace", "count"} of the daemon's reply to a `flags` operation.
ordered_json flags_listing_json(const std::string& ns, const ordered_json& reply);

// Everything the reports are made of.
render::DoctorFacts gather_doctor_facts(const PolicyOutcome& policy, const std::optional<std::filesystem::path>& requested,
                                        clients::CommandRunner& runner, platform::Env& env = platform::Env::system(),
                                        const std::vector<std::string>& server_args = {});

// `zelvane doctor [--verbose]` under the process's policy outcome, for the
// data directory of the global `--data-dir` when it is given; fails only
// with "cannot write output: {}".
CommandStatus doctor_command(Output& out, const GlobalArgs& global, bool verbose, const PolicyOutcome& policy);

}  // namespace zelvane::commands
