/*
 * Registers this program's MCP server with the chosen clients in two phases: a plan for each
 * client is made on a thread of its own, then the plans are carried out one after another, in
 * registry order. init_clients drives both, passing what plan_registrations gives to
 * apply_registration where something is to be changed, and reporting as it goes. One SpinnerRunner
 * serves both phases, so its list of running messages is guarded by a mutex. A client that fails
 * does not stop the ones after it; the failed names become the command's error once the summary or
 * JSON report is written. A dry run plans as usual and leaves the second phase out.
 */
#include "commands/init_clients.h"

#include <algorithm>
#include <thread>

#include "clients/client_output.h"
#include "clients/file_writes.h"
#include "clients/paths.h"
#include "commands/spinner.h"
#include "json/text.h"
#include "persist/namespace.h"
#include "platform/replace_file.h"
#include "platform/unicode.h"
#include "persist/datadir.h"
#include "records/compiled_in.h"
#include "render/style.h"
#include "render/text.h"

namespace zelvane::commands {

namespace {

using clients::ActionKind;
using clients::RegistrationOutcome;

// The "`binary args`" of a client command, for its failure texts.
std::string shown(const clients::RegistrationAction& a) { return "`" + a.binary + " " + joined(a.args, " ") + "`"; }

// Runs the add arguments; the texts of a failed run.
Status<RegistrationFailure> run_add(const clients::RegistrationAction& a, clients::CommandRunner& runner,
                                    const std::string& message, bool after_remove) {
  const platform::CapturedRun run = runner.run(a.program, a.args, clients::kChangeLimit, message);
  // Anything but an exit with code 0 becomes a RegistrationFailure. TimedOut alone sets its
  // timed_out flag, by which the tally and the printed word tell it from other failures.
  switch (run.end) {
    case platform::RunEnd::NotStarted: {
      // start_error may be absent, which leaves the reason empty.
      const std::string why = run.start_error ? run.start_error->message : "";
      // After a remove the text names the whole add command, to make clear which of the two did
      // not start; otherwise it names the binary and the program path that was tried.
      if (after_remove) return Err(RegistrationFailure{shown(a) + " could not be run: " + why});
      return Err(RegistrationFailure{"cannot run `" + a.binary + "` (" + render::native_path_text(a.program) +
                                     "): " + why});
    }
    case platform::RunEnd::TimedOut:
      return Err(RegistrationFailure{
          shown(a) + " did not finish in " + std::to_string(clients::kChangeLimit.count()) + " s", true});
    case platform::RunEnd::WaitFailed:
      return Err(RegistrationFailure{shown(a) + " could not be watched to its end"});
    case platform::RunEnd::Exited:
      break;
  }
  // The exit code alone decides; what a successful client printed is dropped.
  if (run.exit_code == 0) return {};
  // Only the ends of what it said: a client may print megabytes.
  std::string said = clients::output_excerpt(clients::plain_client_output(run.stderr_tail));
  // Standard error is preferred. Standard output is used only when the other excerpt is empty, for
  // clients that print their complaints there.
  if (said.empty()) said = clients::output_excerpt(clients::plain_client_output(run.stdout_tail));
  if (run.overflowed) said += "\n[... past 1 MiB, the rest was not read ...]";
  return Err(RegistrationFailure{shown(a) + " failed: " + said});
}

// The action word of a report in three forms: `dry` for a dry run, `planned` for the JSON of a
// real run, `done` for the text line after a successful action.
struct Words {
  const char* dry;
  const char* planned;
  const char* done;
};

// An edit is worded as an update only if its change says kUpdated, and as an addition otherwise.
// Kinds that are not carried out have three equal words, because init_clients shows the `planned`
// one for them even in the text of a real run.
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

// The `method` field of a JSON row. Manual, refused and not installed clients fall to "none".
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

// The last column of a client's line, also the `detail` of its JSON row. For a repoint with other
// "X", binary "c" and args "add", "z" it reads "was X; now c add z".
std::string detail_of(const RegistrationOutcome& o) {
  const auto& a = o.action;
  switch (a.kind) {
    case ActionKind::kRun:
      return a.binary + " " + joined(a.args, " ");
    case ActionKind::kRepoint:
      return "was " + a.other.value_or("another Zelvane") + "; now " + a.binary + " " + joined(a.args, " ");
    case ActionKind::kEdit:
      // A kEdit action must carry a change: it is dereferenced here, and again in
      // apply_registration, without a test.
      return render::native_path_text(a.change->path);
    case ActionKind::kAlreadyRegistered:
      // Names what the finding rests on, a command line or a config path; for other sources the
      // column stays empty.
      if (a.where.kind == clients::StatusSource::Kind::kCommandLine) return "`" + a.where.text + "` says so";
      if (a.where.kind == clients::StatusSource::Kind::kConfigPath) return render::native_path_text(a.where.text);
      return "";
    case ActionKind::kManual:
      return "at " + a.other.value_or("another Zelvane") + "; " + a.message;
    case ActionKind::kNotInstalled:
      return "";
    case ActionKind::kRefused:
      // A refusal may quote the config file.
      return render::escape_controls(a.message);
  }
  return "";
}

// These must be the kinds that apply_registration has a case for. One listed only here would fall
// to its default, which does nothing and succeeds, and be counted as registered.
bool carried_out(ActionKind kind) {
  return kind == ActionKind::kRun || kind == ActionKind::kRepoint || kind == ActionKind::kEdit;
}

// Continuation lines of a multi-line text begin with `indent`.
std::string indented(std::string_view text, std::string_view indent) {
  // The first line gets no indent because the caller has already placed it: "a\nb" with an indent
  // of two spaces gives "a\n  b".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// What happened to the clients of one run, for its last line.
struct InitTally {
  size_t installed = 0;
  size_t registered = 0;
  size_t already = 0;
  size_t failed = 0;
  size_t timed_out = 0;
  size_t skipped = 0;

  // Puts an outcome in exactly one counter besides `installed`, so the other five add up to
  // `installed`. A client that is not installed is not counted at all. In a dry run `acted` is
  // false and planned changes land in `skipped`, but the summary is not printed then.
  void count(const RegistrationOutcome& o, bool acted, const RegistrationFailure* error) {
    if (o.action.kind == ActionKind::kNotInstalled) return;
    ++installed;
    if (acted) {
      // The nested conditional yields the counter itself, not a copy, so the increment reaches the
      // member.
      ++(error ? (error->timed_out ? timed_out : failed) : registered);
    } else if (o.action.kind == ActionKind::kAlreadyRegistered) {
      ++already;
    } else {
      ++skipped;
    }
  }

  // With 2 registered, 1 already there, 1 failed and 1 skipped this gives "Registered with 2
  // client(s) (1 already registered, 1 failed, 1 skipped). Restart them to pick up the tools."
  std::string summary() const {
    // Must come before the test of `already`: with no clients found, 0 == 0 would claim that every
    // client has the registration.
    if (installed == 0) {
      return "No MCP clients were found on this machine, so nothing was registered.\nInstall one of the clients "
             "above and run `zelvane init` again. Any other client that speaks MCP works too: configure it to run "
             "`zelvane mcp`.\n";
    }
    if (already == installed) return "Nothing to change: every client found already has this Zelvane.\n";
    std::vector<std::string> parts;
    if (already) parts.push_back(std::to_string(already) + " already registered");
    if (failed) parts.push_back(std::to_string(failed) + " failed");
    if (timed_out) parts.push_back(std::to_string(timed_out) + " timed out");
    if (skipped) parts.push_back(std::to_string(skipped) + " skipped");
    std::string rest;
    for (const std::string& p : parts) rest += (rest.empty() ? "" : ", ") + p;
    // `rest` cannot be empty here: something is installed and not all of it was registered
    // already, so at least one client failed, timed out or was skipped.
    if (registered == 0) return "Nothing was registered: " + rest + ".\n";
    std::string out = "Registered with " + std::to_string(registered) + " client(s)";
    if (!rest.empty()) out += " (" + rest + ")";
    return out + ". Restart them to pick up the tools.\n";
  }
};

using clients::Json;

// An absent text becomes null instead of a left-out key, so the rows have the same keys
// throughout.
Json json_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Whether to draw is settled once, here. JSON output rules the spinner out whatever the terminal
// can do.
SpinnerRunner::SpinnerRunner(render::ColourMode mode)
    : mode_(mode),
      drawing_(mode.kind == render::OutputKind::kText &&
               render::spinner_allowed(mode, render::colour_support(platform::Env::system()))) {}

// Blocks its caller until the command ends. The mutex is held only for the bookkeeping before and
// after, not while the command runs; otherwise commands started from several threads would go one
// at a time.
platform::CapturedRun SpinnerRunner::run(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::seconds limit, const std::string& message,
                                         const std::string& working_dir) {
  clients::QuietRunner quiet;
  // Without a spinner no shared state is touched, so no lock is needed.
  if (!drawing_) return quiet.run(program, args, limit, message, working_dir);
  {
    std::lock_guard lock(mu_);
    running_.push_back(message);
    // The first of several overlapping runs creates the spinner and later ones only change its
    // text. The message is pushed beforehand because shown_message reads running_.
    if (!spinner_) spinner_ = std::make_unique<Spinner>(mode_, shown_message(), false);
    else spinner_->set_message(shown_message());
  }
  platform::CapturedRun run = quiet.run(program, args, limit, message, working_dir);
  std::lock_guard lock(mu_);
  // The search always finds an entry, since each call removes one message equal to the one it
  // pushed. With two equal messages running, the first to end removes one and the other stays
  // shown.
  running_.erase(std::find(running_.begin(), running_.end(), message));
  // The last run to end takes the spinner down, so none is up while init_clients writes its lines;
  // the next run creates a new one.
  if (running_.empty()) spinner_.reset();
  else spinner_->set_message(shown_message());
  return run;
}

std::string SpinnerRunner::shown_message() const {
  // The status questions as one: "asking A, B whether Zelvane is registered".
  std::string asked;
  std::string other;
  // Messages of the asking form are merged by name and the others are put in front. With prefix P
  // and suffix S, the running messages "PaS", "x" and "PbS" give "x; Pa, bS".
  for (const std::string& m : running_) {
    const std::string_view prefix = clients::kAskingPrefix;
    const std::string_view suffix = clients::kAskingSuffix;
    // The size must exceed both parts together. This keeps prefix and suffix from overlapping, so
    // the length subtracted below cannot wrap around, and leaves at least one character for the
    // name.
    if (m.size() > prefix.size() + suffix.size() && m.starts_with(prefix) && m.ends_with(suffix)) {
      asked += (asked.empty() ? "" : ", ") + m.substr(prefix.size(), m.size() - prefix.size() - suffix.size());
    } else {
      other += (other.empty() ? "" : "; ") + m;
    }
  }
  if (asked.empty()) return other;
  asked = std::string(clients::kAskingPrefix) + asked + std::string(clients::kAskingSuffix);
  return other.empty() ? asked : other + "; " + asked;
}

// Each thread gets its own copy of `work`, but whatever that captured by reference is shared, so
// calls must write to separate places or lock. An exception must not leave `work`, since it would
// end the process. A count of 0 returns at once.
void run_at_once(size_t count, const std::function<void(size_t)>& work) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t i = 0; i < count; ++i) threads.emplace_back(work, i);
  for (std::thread& t : threads) t.join();
}

// The command-line option wins without the resolver being asked. Otherwise a resolved directory
// counts only if its source is the environment; a failure to resolve is not reported here and
// gives no arguments.
std::vector<std::string> registration_server_args(const std::optional<std::string>& data_dir_option,
                                                  const PolicyOutcome& policy, platform::Env& env) {
  std::optional<std::filesystem::path> dir;
  if (data_dir_option) {
    dir = std::filesystem::path(*data_dir_option);
  } else if (auto resolved = persist::resolve_data_dir(policy, env);
             resolved && resolved->source == persist::DataDirSource::Environment) {
    dir = resolved->path;
  }
  if (!dir) return {};
  std::error_code ec;
  // A client may start the server from another working directory, where a relative path would lead
  // elsewhere. From /w, "./d" becomes "/w/./d" and then "/w/d"; the normalising works on the text
  // alone. If no absolute path can be formed, the path as given is used.
  const std::filesystem::path absolute = std::filesystem::absolute(*dir, ec);
  return {"--data-dir", (ec ? *dir : absolute).lexically_normal().native()};
}

std::optional<clients::Scope> parse_scope(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only A to Z are changed, so the result does not depend on the locale.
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
  // All ids are checked before any client is moved out of the registry, so one unknown id fails
  // the whole choice.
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
  // Walking the registry on the outside gives registry order, and the break keeps a repeated id
  // from taking the same, already moved client twice: ids b, a, b over a registry a, b, c give a,
  // b.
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
  // A home passed in wins over the one found in the environment. If there is neither, the empty
  // optional is passed on to register_client.
  const std::optional<std::string> home_in_force = home ? home : clients::home_dir(env);
  const clients::Scope scope = project ? clients::Scope::kProject : clients::Scope::kUser;
  // Each client is asked at once; a hung one costs its own limit only.
  std::vector<RegistrationOutcome> outcomes(chosen->size());
  // No lock is needed: the vector has its full size before the first thread starts, and thread i
  // writes only outcomes[i]. The locals captured by reference outlive the threads because
  // run_at_once joins them all before it returns.
  run_at_once(chosen->size(), [&](size_t i) {
    outcomes[i] = clients::register_client((*chosen)[i], scope, home_in_force, launch, runner, env);
  });
  return outcomes;
}

// The order is folder, backup, replacement, and a failure in one step ends the call before the
// next. An unchanged entry succeeds without touching the disk.
Result<std::optional<std::filesystem::path>, std::string> write_config_edit(const clients::ConfigChange& change,
                                                                            platform::Env& env) {
  if (change.outcome == clients::EntryOutcome::kUnchanged) return std::optional<std::filesystem::path>();
  const std::filesystem::path path(change.path);
  // A bare file name has no parent, so there is no folder to make.
  if (path.has_parent_path()) {
    if (auto made = platform::create_dirs(env, path.parent_path(), 0755); !made) {
      return Err("cannot create " + path.parent_path().string() + ": " + made.error().message);
    }
  }
  std::optional<std::filesystem::path> backup;
  // A file that this edit creates has no old text to keep. For an existing one a failed backup
  // returns here, so it is not replaced without a copy.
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

// Success with an empty optional means that no backup was made, which is the case for both kinds
// that run a client's command. Kinds with nothing to carry out succeed untouched; init_clients
// filters them with carried_out beforehand.
Result<std::optional<std::string>, RegistrationFailure> apply_registration(const RegistrationOutcome& outcome,
                                                                          clients::CommandRunner& runner,
                                                                          platform::Env& env) {
  const auto& a = outcome.action;
  const std::string message = "registering Zelvane with " + outcome.display;
  switch (a.kind) {
    case ActionKind::kRun:
      if (auto ran = run_add(a, runner, message, false); !ran) return Err(std::move(ran).error());
      return std::optional<std::string>();
    // Takes the old entry out, then adds the new one. The result of the remove is ignored, so the
    // add is tried either way and it alone decides whether the repoint succeeded.
    case ActionKind::kRepoint: {
      (void)runner.run(a.program, a.remove_args, clients::kChangeLimit, message);
      if (auto ran = run_add(a, runner, message, true); !ran) return Err(std::move(ran).error());
      return std::optional<std::string>();
    }
    case ActionKind::kEdit: {
      auto written = write_config_edit(*a.change, env);
      if (!written) return Err(RegistrationFailure{std::move(written).error()});
      // `written` is a result around an optional: the test above is for failure, this one for an
      // edit that made no backup. Hence the two stars below.
      if (!*written) return std::optional<std::string>();
      return std::optional<std::string>(render::native_path_text(**written));
    }
    default:
      return std::optional<std::string>();
  }
}

// launch.after is not read here, so arguments that belong after `mcp` must be in `extra`, as
// init_clients does with `served`.
std::string launch_command_text(const client::LaunchCommand& launch, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{launch.program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  return client::display_command_line(argv);
}

// A bad scope, a missing project or an unknown client id ends the command before anything is
// written. A failed write to `out` ends it at once, even between two clients: those already
// registered stay so, and the rest are not tried.
CommandStatus init_clients(Output& out, bool dry_run, const std::vector<std::string>& ids, std::string_view scope_text,
                           bool json, render::ColourChoice choice, platform::Env& env,
                           const std::vector<std::string>& server_args) {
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
  client::LaunchCommand launch = client::launch_command(env);
  launch.after = server_args;
  // The server arguments are needed twice: launch.after carries them into the plans, while
  // `served` puts them after `mcp` in the command shown to the user and in the JSON argv.
  std::vector<std::string> served{"mcp"};
  served.insert(served.end(), server_args.begin(), server_args.end());
  SpinnerRunner runner(render::ColourMode{choice, json ? render::OutputKind::kJson : render::OutputKind::kText});
  auto planned = plan_registrations(*scope == clients::Scope::kProject, ids, std::nullopt, launch, runner, env);
  if (!planned) return Err(CommandError(std::move(planned).error()));

  if (!json && !server_args.empty()) {
    const std::string text = "Registering `" + launch_command_text(launch, served) +
                             "`: the data directory in force is not the per-user one.\n\n";
    if (auto w = out.write(text); !w) return Err(write_error_text(w.error()));
  }
  // The name column is at least 14 wide and grows to the longest name. Characters are counted, not
  // bytes, so names outside ASCII line up too.
  size_t width = 14;
  for (const RegistrationOutcome& o : *planned) width = std::max(width, render::char_count(o.display));

  Json report_clients = Json::array();
  std::vector<std::string> failed_names;
  InitTally tally;
  std::string approvals;
  for (const RegistrationOutcome& o : *planned) {
    const Words words = words_of(o);
    std::string word = dry_run ? words.dry : words.planned;
    const std::string detail = detail_of(o);
    std::optional<std::string> backup;
    std::optional<RegistrationFailure> error;
    const bool act = !dry_run && carried_out(o.action.kind);
    if (act) {
      auto applied = apply_registration(o, runner, env);
      if (applied) {
        backup = *applied;
      } else {
        error = applied.error();
        failed_names.push_back(o.display);
      }
    }
    tally.count(o, act, error ? &*error : nullptr);
    // An approval step matters once the entry is in place, whether written now or found there, and
    // only for the project scope. A failed client gets no such line.
    const bool registered_here = (act && !error) || o.action.kind == ActionKind::kAlreadyRegistered;
    if (!dry_run && registered_here && o.scope == clients::Scope::kProject) {
      if (auto client = clients::find_client(o.client_id)) {
        if (auto step = clients::project_approval(*client)) approvals += "  " + o.display + ": " + *step + "\n";
      }
    }
    // In JSON the action keeps its planned form, such as "add", even if it failed; `error` tells
    // the outcome. The text line below switches to the done or failed word.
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
      row["error"] = error ? Json(error->text) : Json(nullptr);
      report_clients.push_back(std::move(row));
      continue;
    }
    if (act) word = error ? (error->timed_out ? "timed out" : "failed") : words.done;
    // 18 is the length of "already registered", the longest of the words.
    std::string text = "  " + padded(o.display, width) + " " + padded(word, 18) + " " + detail + "\n";
    if (o.note) text += "      note: " + *o.note + "\n";
    // The indent matches the width of the label, so further lines of the error start under the
    // first.
    if (error) text += "      error: " + indented(error->text, "             ") + "\n";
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
    report["command_line"] = launch_command_text(launch, served);
    // The parts are listed unquoted, in the order of command_line, so a reader of the report need
    // not split that text.
    Json argv = Json::array({launch.program});
    for (const std::string& a : launch.args) argv.push_back(a);
    for (const std::string& a : served) argv.push_back(a);
    report["command_argv"] = std::move(argv);
    report["clients"] = std::move(report_clients);
    tail = json_compact_text(report) + "\n";
  } else if (dry_run) {
    tail = "\nNothing was run or written: this was a dry run.\n";
  } else {
    if (!approvals.empty()) {
      tail = "\nStill to do in the clients before they use this project's registration:\n" + approvals;
    }
    tail += "\n" + tally.summary();
  }
  if (auto w = out.write(tail); !w) return Err(write_error_text(w.error()));
  // Comes after the last write, so the report is complete even when the command ends in an error.
  if (!failed_names.empty()) {
    std::string all;
    for (const std::string& name : failed_names) all += (all.empty() ? "" : ", ") + name;
    return Err(CommandError("could not register with " + all + " (the lines above say why)"));
  }
  return {};
}

}  // namespace zelvane::commands
