#include "clients/register.h"

#include "clients/file_writes.h"
#include "clients/paths.h"
#include "persist/namespace.h"

namespace zelvane::clients {

namespace {

RegistrationAction refused(std::string message) {
  RegistrationAction a;
  a.kind = ActionKind::kRefused;
  a.message = std::move(message);
  return a;
}

// The project that project-scope files belong to: the repository around the
// working directory, else the working directory itself.
std::filesystem::path project_root_of(platform::Env& env) {
  auto cwd = env.current_dir();
  if (!cwd) return {};
  return persist::find_project_root(*cwd, env).value_or(*cwd);
}

bool has_scope_file(const Client& client, Scope scope) {
  return client.file && (scope == Scope::kUser ? client.file->user : client.file->project).has_value();
}

bool holds_entry(const RegistrationStatus& status) {
  return status.state == StatusState::kRegistered || status.state == StatusState::kElsewhere;
}

void plan_file(const Client& client, RegistrationOutcome& out, const std::string& home,
               const client::LaunchCommand& launch, platform::Env& env) {
  if (!client.file) {
    out.action = refused(out.scope == Scope::kUser ? "this client has no config file Zelvane can write"
                                                   : "Zelvane will not write this client's config");
    out.scope = Scope::kProject;
    return;
  }
  const ClientFile& file = *client.file;
  if (out.scope == Scope::kProject && !file.project) {
    out.action = refused("Zelvane will not write this client's config");
    return;
  }
  if (out.scope == Scope::kUser && !file.user) out.scope = Scope::kProject;
  const auto path = client_config_path(file, out.scope, path_vars(home, env), env);
  if (!path) {
    out.action = refused("Zelvane does not write this client's configuration for this scope");
    return;
  }
  if (out.scope == Scope::kProject) {
    if (auto inside = check_inside_project(env, project_root_of(env), *path, false); !inside) {
      out.action = refused(std::move(inside).error());
      return;
    }
  }
  auto plan = apply_client_entry(file, *path, launch, env);
  if (!plan) {
    out.action = refused(std::move(plan).error());
    return;
  }
  if (plan->outcome == EntryOutcome::kUnchanged) {
    out.action.kind = ActionKind::kAlreadyRegistered;
    out.action.where = {StatusSource::Kind::kConfigPath, *path};
    return;
  }
  if (auto writable = plan->creates ? Status<std::string>() : check_may_replace(env, *path); !writable) {
    out.action = refused(std::move(writable).error());
    return;
  }
  out.action.kind = ActionKind::kEdit;
  out.action.change = std::move(plan).value();
}

}  // namespace

RegistrationOutcome register_client(const Client& client, Scope scope, const std::optional<std::string>& home,
                                    const client::LaunchCommand& launch, CommandRunner& runner,
                                    platform::Env& env) {
  RegistrationOutcome out;
  out.client_id = client.id;
  out.display = client.display;
  out.scope = scope;
  if (!home) {
    out.action = refused("cannot find your home directory");
    return out;
  }
  std::optional<std::string> program;
  if (client.cli) {
    if (auto found = client::find_on_path(client.cli->binary, env)) program = found->string();
  }
  if (!client_installed(client, *home, env)) {
    out.action.kind = ActionKind::kNotInstalled;
    return out;
  }
  const RegistrationStatus status = registration_status(client, scope, *home, launch, runner, env);
  if (status.state == StatusState::kRegistered) {
    out.action.kind = ActionKind::kAlreadyRegistered;
    out.action.where = status.source;
    return out;
  }
  std::optional<std::string> other;
  if (status.state == StatusState::kElsewhere) other = status.other;
  if (scope == Scope::kUser && client.cli && client.cli->scope_user && client.cli->scope_user->empty() &&
      has_scope_file(client, Scope::kUser) &&
      holds_entry(registration_status(client, Scope::kProject, *home, launch, runner, env))) {
    // A command with no scope flag sees the project's entry too, and may
    // refuse the name or change that entry: the user file is edited instead.
    out.note = "`" + client.cli->binary + " mcp add` would meet this project's `" + std::string(kServerName) +
               "` server, so this goes through the config file instead";
    plan_file(client, out, *home, launch, env);
    return out;
  }

  if (other && client.cli && !client.cli->remove && has_scope_file(client, scope)) {
    // A command that cannot remove a server cannot repoint it: its file can.
    plan_file(client, out, *home, launch, env);
    return out;
  }

  const auto& tokens = client.cli ? (scope == Scope::kUser ? client.cli->scope_user : client.cli->scope_project)
                                  : std::optional<std::vector<std::string>>();
  if (program && tokens) {
    const ClientCli& cli = *client.cli;
    RegistrationAction& a = out.action;
    a.binary = cli.binary;
    a.program = *program;
    a.args = expand_arguments(cli.add, *tokens, launch);
    if (other && cli.remove) {
      a.kind = ActionKind::kRepoint;
      a.remove_args = expand_arguments(*cli.remove, *tokens, client::LaunchCommand{});
      a.other = other;
    } else if (other) {
      a.kind = ActionKind::kManual;
      a.other = other;
      a.message = "remove the `zelvane` server from " + client.display + " yourself, then run `zelvane init` again";
    } else {
      a.kind = ActionKind::kRun;
    }
    return out;
  }
  if (client.cli) {
    const std::string& binary = client.cli->binary;
    if (!program && (!client.file || !client.file->user)) {
      out.note = "`" + binary +
                 "` is not on PATH, and Zelvane will not edit this client's user config because it also holds "
                 "session credentials \xE2\x80\x94 registering for this project instead. Install the `" +
                 binary + "` command and re-run for user scope.";
    } else if (!program) {
      out.note = "`" + binary + "` is not on PATH, so this goes through the config file instead";
    } else {
      out.note = "`" + binary + " mcp add` has no " + std::string(scope_word(scope)) +
                 " scope, so this goes through the config file instead";
    }
  }
  plan_file(client, out, *home, launch, env);
  return out;
}

}  // namespace zelvane::clients
