#include "commands/init_clients.h"

#include "clients/file_writes.h"
#include "clients/paths.h"
#include "commands/spinner.h"
#include "json/text.h"
#include "persist/namespace.h"
#include "platform/replace_file.h"
#include "platform/unicode.h"
#include "records/compiled_in.h"
#include "render/text.h"

namespace zelvane::commands {

namespace {

using clients::ActionKind;
using clients::RegistrationOutcome;

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

std::string padded(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// The "`binary args`" of a client command, for its failure texts.
std::string shown(const clients::RegistrationAction& a) { return "`" + a.binary + " " + joined(a.args) + "`"; }

// Runs the add arguments; the texts of a failed run.
Status<std::string> run_add(const clients::RegistrationAction& a, clients::CommandRunner& runner,
                            const std::string& message, bool after_remove) {
  const platform::CapturedRun run = runner.run(a.program, a.args, clients::kChangeLimit, message);
  switch (run.end) {
    case platform::RunEnd::NotStarted: {
      const std::string why = run.start_error ? run.start_error->message : "";
      if (after_remove) return Err(shown(a) + " could not be run: " + why);
      return Err("cannot run `" + a.binary + "` (" + render::native_path_text(a.program) + "): " + why);
    }
    case platform::RunEnd::TimedOut:
      return Err(shown(a) + " did not finish within " + std::to_string(clients::kChangeLimit.count()) + " s");
    case platform::RunEnd::WaitFailed:
      return Err(shown(a) + " could not be watched to its end");
    case platform::RunEnd::Exited:
      break;
  }
  if (run.exit_code == 0) return {};
  std::string said = trimmed(platform::utf8_lossy(run.stderr_tail));
  if (said.empty()) said = trimmed(platform::utf8_lossy(run.stdout_tail));
  return Err(shown(a) + " failed: " + said);
}

struct Words {
  const char* dry;
  const char* planned;
  const char* done;
};

Words words_of(const RegistrationOutcome& o) {
  switch (o.action.kind) {
    case ActionKind::kRun:
      return {"would run", "run", "ran"};
    case ActionKind::kRepoint:
      return {"would repoint", "repoint", "repointed"};
    case ActionKind::kEdit:
      if (o.action.change && o.action.change->outcome == clients::EntryOutcome::kUpdated) {
        return {"would update", "update", "updated"};
      }
      return {"would add", "add", "added"};
    case ActionKind::kAlreadyRegistered:
      return {"already registered", "already registered", "already registered"};
    case ActionKind::kManual:
      return {"points elsewhere", "points elsewhere", "points elsewhere"};
    case ActionKind::kNotInstalled:
      return {"not installed", "not installed", "not installed"};
    case ActionKind::kRefused:
      break;
  }
  return {"skipped", "skipped", "skipped"};
}

const char* method_of(ActionKind kind) {
  switch (kind) {
    case ActionKind::kRun:
    case ActionKind::kRepoint:
      return "client command";
    case ActionKind::kEdit:
    case ActionKind::kAlreadyRegistered:
      return "config file";
    default:
      return "none";
  }
}

std::string detail_of(const RegistrationOutcome& o) {
  const auto& a = o.action;
  switch (a.kind) {
    case ActionKind::kRun:
      return a.binary + " " + joined(a.args);
    case ActionKind::kRepoint:
      return "was " + a.other.value_or("another Zelvane") + "; now " + a.binary + " " + joined(a.args);
    case ActionKind::kEdit:
      return render::native_path_text(a.change->path);
    case ActionKind::kAlreadyRegistered:
      if (a.where.kind == clients::StatusSource::Kind::kCommandLine) return "`" + a.where.text + "` says so";
      if (a.where.kind == clients::StatusSource::Kind::kConfigPath) return render::native_path_text(a.where.text);
      return "";
    case ActionKind::kManual:
      return "at " + a.other.value_or("another Zelvane") + "; " + a.message;
    case ActionKind::kNotInstalled:
      return "";
    case ActionKind::kRefused:
      return a.message;
  }
  return "";
}

bool carried_out(ActionKind kind) {
  return kind == ActionKind::kRun || kind == ActionKind::kRepoint || kind == ActionKind::kEdit;
}

using clients::Json;

Json json_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

platform::CapturedRun SpinnerRunner::run(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::seconds limit, const std::string& message) {
  Spinner spinner(mode_, message, false);
  clients::QuietRunner quiet;
  return quiet.run(program, args, limit, message);
}

std::optional<clients::Scope> parse_scope(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "user") return clients::Scope::kUser;
  if (lower == "project") return clients::Scope::kProject;
  return std::nullopt;
}

Result<std::vector<clients::Client>, std::string> choose_clients_by_id(const std::vector<std::string>& ids) {
  auto registry = toml::parse_registry(toml::compiled_in_text(toml::kClientRegistryAsset));
  if (!registry) return Err(std::move(registry).error());
  if (ids.empty()) return std::move(registry).value();
  for (const std::string& id : ids) {
    bool known = false;
    for (const auto& c : *registry) known = known || c.id == id;
    if (!known) {
      std::vector<std::string> all;
      for (const auto& c : clients::registry_clients()) all.push_back(c.id);
      std::string list;
      for (const std::string& a : all) list += (list.empty() ? "" : ", ") + a;
      return Err("no client named `" + id + "`; known clients: " + list);
    }
  }
  std::vector<clients::Client> chosen;
  for (auto& c : *registry) {
    for (const std::string& id : ids) {
      if (c.id == id) {
        chosen.push_back(std::move(c));
        break;
      }
    }
  }
  return chosen;
}

Result<std::vector<RegistrationOutcome>, std::string> plan_registrations(bool project,
                                                                         const std::vector<std::string>& ids,
                                                                         const std::optional<std::string>& home,
                                                                         const client::LaunchCommand& launch,
                                                                         clients::CommandRunner& runner,
                                                                         platform::Env& env) {
  auto chosen = choose_clients_by_id(ids);
  if (!chosen) return Err(std::move(chosen).error());
  const std::optional<std::string> home_in_force = home ? home : clients::home_dir(env);
  const clients::Scope scope = project ? clients::Scope::kProject : clients::Scope::kUser;
  std::vector<RegistrationOutcome> outcomes;
  for (const auto& c : *chosen) outcomes.push_back(clients::register_client(c, scope, home_in_force, launch, runner, env));
  return outcomes;
}

Result<std::optional<std::filesystem::path>, std::string> write_config_edit(const clients::ConfigChange& change,
                                                                            platform::Env& env) {
  if (change.outcome == clients::EntryOutcome::kUnchanged) return std::optional<std::filesystem::path>();
  const std::filesystem::path path(change.path);
  if (path.has_parent_path()) {
    if (auto made = platform::create_dirs(env, path.parent_path(), 0755); !made) {
      return Err("cannot create " + path.parent_path().string() + ": " + made.error().message);
    }
  }
  std::optional<std::filesystem::path> backup;
  if (!change.creates) {
    auto written = clients::write_backup(env, path, change.before);
    if (!written) return Err(std::move(written).error());
    backup = std::move(written).value();
  }
  if (auto replaced = platform::replace_file(env, path, change.after); !replaced) {
    return Err("cannot write " + change.path + ": " + replaced.error().cause.message);
  }
  return backup;
}

Result<std::optional<std::string>, std::string> apply_registration(const RegistrationOutcome& outcome,
                                                                   clients::CommandRunner& runner,
                                                                   platform::Env& env) {
  const auto& a = outcome.action;
  const std::string message = "registering Zelvane with " + outcome.display;
  switch (a.kind) {
    case ActionKind::kRun:
      if (auto ran = run_add(a, runner, message, false); !ran) return Err(std::move(ran).error());
      return std::optional<std::string>();
    case ActionKind::kRepoint: {
      (void)runner.run(a.program, a.remove_args, clients::kChangeLimit, message);
      if (auto ran = run_add(a, runner, message, true); !ran) return Err(std::move(ran).error());
      return std::optional<std::string>();
    }
    case ActionKind::kEdit: {
      auto written = write_config_edit(*a.change, env);
      if (!written) return Err(std::move(written).error());
      if (!*written) return std::optional<std::string>();
      return std::optional<std::string>(render::native_path_text(**written));
    }
    default:
      return std::optional<std::string>();
  }
}

std::string launch_command_text(const client::LaunchCommand& launch, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{launch.program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  return client::display_command_line(argv);
}

CommandStatus init_clients(Output& out, bool dry_run, const std::vector<std::string>& ids, std::string_view scope_text,
                           bool json, render::ColourChoice choice, platform::Env& env) {
  const auto scope = parse_scope(scope_text);
  if (!scope) return Err(CommandError("unknown scope `" + std::string(scope_text) + "`"));
  if (*scope == clients::Scope::kProject) {
    auto cwd = env.current_dir();
    if (!cwd) return Err(CommandError("cannot read the working directory: " + cwd.error().message));
    if (!persist::find_project_root(*cwd, env)) {
      return Err(CommandError(render::native_path_text(*cwd) +
                              " is not inside a project (no `.git` above it), so there is no project to register "
                              "for. Run this from the project, or leave out `--scope project`."));
    }
  }
  const client::LaunchCommand launch = client::launch_command(env);
  SpinnerRunner runner(render::ColourMode{choice, json ? render::OutputKind::kJson : render::OutputKind::kText});
  auto planned = plan_registrations(*scope == clients::Scope::kProject, ids, std::nullopt, launch, runner, env);
  if (!planned) return Err(CommandError(std::move(planned).error()));

  Json report_clients = Json::array();
  std::vector<std::string> errors;
  size_t registered = 0;
  bool any_installed = false;
  for (const RegistrationOutcome& o : *planned) {
    const Words words = words_of(o);
    std::string word = dry_run ? words.dry : words.planned;
    const std::string detail = detail_of(o);
    std::optional<std::string> backup;
    std::optional<std::string> error;
    const bool act = !dry_run && carried_out(o.action.kind);
    if (o.action.kind != ActionKind::kNotInstalled) any_installed = true;
    if (act) {
      auto applied = apply_registration(o, runner, env);
      if (applied) {
        ++registered;
        backup = *applied;
      } else {
        error = applied.error();
        errors.push_back(o.display + ": " + applied.error());
      }
    }
    if (json) {
      Json row = Json::object();
      row["id"] = o.client_id;
      row["client"] = o.display;
      row["scope"] = std::string(clients::scope_word(o.scope));
      row["method"] = method_of(o.action.kind);
      row["action"] = word;
      row["detail"] = detail;
      row["note"] = json_or_null(o.note);
      row["backup"] = json_or_null(backup);
      row["error"] = json_or_null(error);
      report_clients.push_back(std::move(row));
      continue;
    }
    if (act) word = error ? "failed" : words.done;
    std::string text = "  " + padded(o.display, 14) + " " + padded(word, 18) + " " + detail + "\n";
    if (o.note) text += "      note: " + *o.note + "\n";
    if (error) text += "      error: " + *error + "\n";
    if (backup) text += "      backup: " + *backup + "\n";
    if (dry_run && o.action.kind == ActionKind::kEdit) text += clients::print_line_changes(*o.action.change);
    if (auto w = out.write(text); !w) return Err(write_error_text(w.error()));
  }

  std::string tail;
  if (json) {
    Json report = Json::object();
    report["scope"] = std::string(clients::scope_word(*scope));
    report["dry_run"] = dry_run;
    report["command"] = launch.program;
    report["command_line"] = launch_command_text(launch, {"mcp"});
    Json argv = Json::array({launch.program});
    for (const std::string& a : launch.args) argv.push_back(a);
    argv.push_back("mcp");
    report["command_argv"] = std::move(argv);
    report["clients"] = std::move(report_clients);
    tail = json_compact_text(report) + "\n";
  } else if (dry_run) {
    tail = "\nNothing was run or written: this was a dry run.\n";
  } else if (!any_installed) {
    tail =
        "\nNo MCP clients were found on this machine, so nothing was registered.\nInstall one of the clients above "
        "and run `zelvane init` again. Any other client that speaks MCP works too: configure it to run `zelvane "
        "mcp`.\n";
  } else if (registered > 0) {
    tail = "\nRegistered with " + std::to_string(registered) + " client(s). Restart them to pick up the tools.\n";
  } else {
    tail = "\nNothing to change: every client found already has this Zelvane.\n";
  }
  if (auto w = out.write(tail); !w) return Err(write_error_text(w.error()));
  if (!errors.empty()) {
    std::string all;
    for (const std::string& e : errors) all += (all.empty() ? "" : "; ") + e;
    return Err(CommandError(all));
  }
  return {};
}

}  // namespace zelvane::commands
