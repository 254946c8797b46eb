// `zelvane init --project`: the managed instruction block in the instruction
// files the chosen clients read, and with --autopilot the autopilot file and
// the clients' hook settings; --remove takes them out, --dry-run shows the
// diffs. Every change is planned before any is written. Called by the
// dispatcher on its thread with standard output locked.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "clients/registry.h"
#include "commands/context.h"
#include "commands/output.h"
#include "platform/env.h"

namespace zelvane::commands {

CommandStatus init_project(Output& out, const command::Init& options, bool json,
                           platform::Env& env = platform::Env::system());

// The text of a new autopilot file.
std::string write_autopilot_file();
// Display names of the chosen clients with no hook section, in order.
std::vector<std::string> unverified_hook_clients(const std::vector<clients::Client>& chosen);
std::vector<std::string> chosen_client_ids(const std::vector<clients::Client>& chosen);

}  // namespace zelvane::commands
