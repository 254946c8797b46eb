// Deciding how the server "zelvane" gets into one client's configuration:
// through the client's own command, by an edit of its config file, or not at
// all, and why. Plans only: it may run the client's status command, and it
// never writes; the `init` command acts on the outcome. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/daemon_start.h"
#include "clients/registry.h"
#include "clients/server_entry.h"
#include "clients/status.h"
#include "platform/env.h"

namespace zelvane::clients {

enum class ActionKind { kRun, kRepoint, kEdit, kAlreadyRegistered, kManual, kNotInstalled, kRefused };

struct RegistrationAction {
  ActionKind kind = ActionKind::kNotInstalled;
  // kRun and kRepoint: the registry's binary, where PATH has it, the add
  // arguments; kRepoint also the remove arguments.
  std::string binary;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> remove_args;
  // kRepoint and kManual: what the existing registration launches.
  std::optional<std::string> other;
  std::optional<ConfigChange> change;  // kEdit
  StatusSource where;                  // kAlreadyRegistered
  std::string message;                 // kManual and kRefused
};

struct RegistrationOutcome {
  std::string client_id;
  std::string display;
  std::optional<std::string> note;
  RegistrationAction action;
  Scope scope = Scope::kUser;  // the scope in force
};

// `home` nothing: Refused, "cannot find your home directory".
RegistrationOutcome register_client(const Client& client, Scope scope, const std::optional<std::string>& home,
                                    const client::LaunchCommand& launch, CommandRunner& runner,
                                    platform::Env& env = platform::Env::system());

}  // namespace zelvane::clients
