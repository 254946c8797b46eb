/*
 * Puts Zelvane's block into a repository's instruction files or takes it out, and with the
 * autopilot option does the same for the autopilot file and the clients' hooks files. init_project
 * settles the root and the clients, collects the work as a list of FileChange, and only then
 * starts to write, so a plan that fails ends the command first. The loop over that list handles
 * one file at a time: backup, write or delete, git's exclude file, report. A file that fails is
 * noted and the loop goes on; the collected errors become the command's result after the closing
 * text or JSON report. A dry run takes the same path, with diffs in place of the writes.
 */
#include "commands/init_project.h"

#include "client/daemon_start.h"
#include "clients/file_writes.h"
#include "clients/hooks.h"
#include "clients/paths.h"
#include "commands/init_clients.h"
#include "init/git_exclude.h"
#include "init/instruction_block.h"
#include "json/text.h"
#include "autopilot/trust.h"
#include "persist/autopilot_file.h"
#include "persist/namespace.h"
#include "render/text.h"

namespace zelvane::commands {

namespace {

using clients::ChangeKind;
using clients::FileChange;
using Json = nlohmann::ordered_json;

// The text of a fresh autopilot file, one element per line without its line end, which
// write_autopilot_file adds. `check` stays commented out, so a new file names no command to run.
constexpr std::string_view kAutopilotTemplate[] = {
    "# Zelvane autopilot for this repository, written by `zelvane init --project",
    "# --autopilot`. Delete the file, or run `zelvane autopilot off`, to stop it.",
    "# `zelvane autopilot status` reports what is in force.",
    "enabled = true",
    "",
    "[follow]",
    "# Memory follows the git branch: switching branches in git switches the",
    "# memory branch of the same name, forking it from the branch you came from",
    "# the first time; merging a branch in git merges its memory the same way.",
    "git_branch = true",
    "",
    "[fork]",
    "# Memory is forked before a risky action and merged or discarded by the",
    "# outcome. Only where a client's own hooks are installed (`zelvane autopilot",
    "# status` says which); nothing here runs without them.",
    "before_risky = true",
    "# The command that decides whether a risky action worked. It runs in this",
    "# repository, and only because this file names it. Without one, a shell",
    "# command is judged by its own outcome (a failure the client reports, the",
    "# trailing `exit: N` line Claude Code's wrapper prints, then the exit",
    "# status) and an edit sweep is kept as a fork for you to merge or discard.",
    "# check = \"cargo test\"",
    "# Seconds the check may take before it counts as failed.",
    "timeout_seconds = 300",
    "# An edit sweep touching more than this many distinct files is risky.",
    "max_files = 5",
    "# Regular expressions of this project's own, and built-in rules switched off",
    "# by name. `zelvane autopilot rules` lists the built-in ones.",
    "extra_rules = []",
    "ignore_rules = []",
};

// True for an empty text as well, since the search then finds nothing.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// An id that is not in the registry is shown as it is.
std::string display_of(const std::string& id) {
  auto c = clients::find_client(id);
  return c ? c->display : id;
}

// The loop in init_project tells the sorts of file apart by name alone, here and in is_hooks_file.
// The name set by plan_autopilot_file must therefore stay this constant.
bool is_autopilot_file(const FileChange& c) { return c.name == kAutopilotFileName; }

// Looks only at the chosen clients, and the name must equal a client's project_local path exactly.
bool is_hooks_file(const FileChange& c, const std::vector<clients::Client>& chosen) {
  for (const auto& client : chosen) {
    if (client.hooks && client.hooks->project_local == c.name) return true;
  }
  return false;
}

// The note under a hooks file on what its line in git's exclude file became.
std::string exclude_note(const init::ExcludeEdit& edit, const std::filesystem::path& root, bool dry_run) {
  std::filesystem::path file = edit.file;
  // Shows the path from the root where the file lies below it: for root /r, /r/.git/info/exclude
  // becomes .git/info/exclude. For /m/exclude the relative path would begin with "..", so the full
  // path is kept. The empty test comes first because an empty path has no first element to read.
  if (const auto rel = file.lexically_relative(root); !rel.empty() && *rel.begin() != "..") file = rel;
  const std::string shown = render::native_path_text(file);
  if (edit.removed) return (dry_run ? "would be taken out of " : "taken out of ") + shown;
  return (dry_run ? "would be listed in " : "listed in ") + shown + ", so git leaves it out";
}

// The planned change of the autopilot file.
Result<FileChange, std::string> plan_autopilot_file(const std::filesystem::path& root, bool remove,
                                                    platform::Env& env) {
  FileChange change;
  change.name = std::string(kAutopilotFileName);
  change.path = root / kAutopilotFileName;
  change.clients = {"every client"};
  // Checked before the read, so a path that is refused is not opened.
  if (auto inside = clients::check_inside_project(env, root, change.path, remove); !inside) {
    return Err(std::move(inside).error());
  }
  auto text = clients::read_config_text(env, change.path);
  // With no text to read, the file is created or, for a removal, there is nothing to do. new_text
  // stays empty whenever `remove` is set.
  if (!text) {
    change.kind = remove ? ChangeKind::kNothingToRemove : ChangeKind::kCreate;
    if (!remove) change.new_text = write_autopilot_file();
    return change;
  }
  change.old_text = *text;
  if (remove) {
    // A removal does not parse the file, so one that no longer loads can be removed too.
    change.kind = ChangeKind::kRemove;
    return change;
  }
  auto loaded = load_autopilot_file(env, root);
  // A file that loads keeps its own text, so running init again does not reset settings the user
  // has changed.
  if (loaded.ok()) {
    change.kind = ChangeKind::kUpToDate;
    change.new_text = *text;
  } else {
    // The file being replaced did not load; its settings are kept in a copy.
    change.kind = ChangeKind::kUpdate;
    change.new_text = write_autopilot_file();
    // Makes init_project copy old_text before it writes, and leave the file alone if the copy
    // fails.
    change.backup_first = true;
  }
  return change;
}

}  // namespace

std::string write_autopilot_file() {
  std::string out;
  for (std::string_view line : kAutopilotTemplate) {
    out += line;
    out += '\n';
  }
  return out;
}

// A client without a hooks entry in the registry gets no hooks file in init_project; the closing
// text and the JSON report name it instead.
std::vector<std::string> unverified_hook_clients(const std::vector<clients::Client>& chosen) {
  std::vector<std::string> out;
  for (const auto& c : chosen) {
    if (!c.hooks) out.push_back(c.display);
  }
  return out;
}

std::vector<std::string> chosen_client_ids(const std::vector<clients::Client>& chosen) {
  std::vector<std::string> out;
  for (const auto& c : chosen) out.push_back(c.id);
  return out;
}

// Nothing is written to `out` until the changes are planned. A failed write to `out` returns at
// once, leaving the files handled so far as they are and the later ones untouched.
CommandStatus init_project(Output& out, const command::Init& options, bool json, platform::Env& env) {
  auto cwd = env.current_dir();
  if (!cwd) return Err(CommandError("cannot read the working directory: " + cwd.error().message));
  const auto root = persist::find_project_root(*cwd, env);
  if (!root) {
    return Err(CommandError(render::native_path_text(*cwd) +
                            " is not inside a repository (no `.git` above it). Run this from the repository whose "
                            "instruction files should carry the block."));
  }
  auto listed = choose_clients_by_id(options.client);
  if (!listed) return Err(CommandError(std::move(listed).error()));
  std::vector<clients::Client> chosen;
  std::string audience;
  if (options.all) {
    chosen = std::move(listed).value();
    audience = "every client in the registry";
  } else if (!options.client.empty()) {
    chosen = std::move(listed).value();
    audience = "the clients named";
  } else {
    // Without a home folder no client counts as installed, so the list stays empty and the command
    // is refused below.
    const auto home = clients::home_dir(env);
    for (auto& c : *listed) {
      if (home && clients::client_installed(c, *home, env)) chosen.push_back(std::move(c));
    }
    audience = "the clients installed on this machine";
  }
  if (chosen.empty()) {
    return Err(CommandError("no clients to write for: none of the registry's clients is installed here. Name them "
                            "with --client (" +
                            joined(chosen_client_ids(clients::registry_clients()), ", ") + "), or use --all."));
  }

  std::vector<FileChange> changes;
  // `autopilot` and `remove` together mean that only autopilot goes, so the instruction files are
  // not planned and keep their block. `remove` alone takes the block out, `autopilot` alone writes
  // the block as well, and with neither the block is all that is written.
  if (!(options.autopilot && options.remove)) {
    auto files = init::instruction_files_for(chosen);
    for (auto& f : files) {
      // The ids are swapped for display names before planning, because the changes carry them on
      // to the "read by" part of each line and to the JSON rows.
      for (std::string& id : f.clients) id = display_of(id);
    }
    auto planned = init::plan_instruction_files(*root, files, options.remove, env);
    if (!planned) return Err(CommandError(std::move(planned).error()));
    changes = std::move(planned).value();
  }
  if (options.autopilot) {
    // The policy stops autopilot from being set up but not from being removed.
    if (!options.remove && policy_switched_off(PolicyFeature::Autopilot)) {
      return Err(CommandError(policy_refusal_text(PolicyFeature::Autopilot)));
    }
    auto autopilot_file = plan_autopilot_file(*root, options.remove, env);
    if (!autopilot_file) return Err(CommandError(std::move(autopilot_file).error()));
    changes.push_back(std::move(autopilot_file).value());
    const client::LaunchCommand launch = client::launch_command(env);
    for (const auto& c : chosen) {
      // Clients without hooks are passed over here without an error; the closing text says that
      // automatic forks are off for them.
      if (!c.hooks) continue;
      auto planned = clients::plan_hooks_file(*root, c.hooks->project_local, c.display, launch, c.id, options.remove, env);
      if (!planned) return Err(CommandError(std::move(planned).error()));
      changes.push_back(std::move(planned).value());
    }
  }

  const std::string root_text = render::native_path_text(*root);
  // In JSON nothing is written before the final report, so the output is a single document.
  if (!json) {
    const std::string what = options.autopilot
                                 ? (options.remove ? "removing autopilot" : "the Zelvane block and autopilot")
                                 : (options.remove ? "removing the Zelvane block" : "the Zelvane block");
    const std::string header = std::string("zelvane init --project") + (options.autopilot ? " --autopilot" : "") +
                               (options.dry_run ? " --dry-run" : "") + ": " + what + " in " + root_text + ", for " +
                               audience + "\n";
    if (auto w = out.write(header); !w) return Err(write_error_text(w.error()));
  }
  Json files = Json::array();
  std::vector<std::string> errors;
  for (const FileChange& c : changes) {
    std::optional<std::string> error;
    std::optional<std::string> backup;
    if (!options.dry_run) {
      // A failed copy sets `error`, which shuts off both the delete and the write below, so the
      // old file stays in place.
      if (c.backup_first) {
        auto copied = clients::write_backup(env, c.path, c.old_text.value_or(""));
        if (copied) {
          backup = render::native_path_text(*copied);
        } else {
          error = copied.error();
        }
      }
      // Only the autopilot file is deleted whole. A removal in another file goes to the write
      // below, with new_text holding what is left once Zelvane's part is out.
      if (!error && is_autopilot_file(c) && c.kind == ChangeKind::kRemove) {
        if (auto removed = env.remove_file(c.path); !removed) {
          error = "cannot remove " + c.path.string() + ": " + removed.error().message;
        }
      } else if (!error) {
        // The remaining kinds all come here, up-to-date and nothing-to-remove changes included;
        // they are not filtered out beforehand.
        if (auto written = init::write_via_temp(c, env); !written) error = written.error();
      }
    }
    // The hooks file is personal: git is told to leave it out, and told no more once it goes.
    std::optional<std::string> excluded;
    std::optional<std::string> exclude_error;
    // Also done in a dry run, with the flag passed on. After a failed write it is skipped, so
    // git's exclude file is not changed for a hooks file that was not handled. The result has
    // three cases: an error, an empty optional that gives no note, or an edit to describe.
    if (is_hooks_file(c, chosen) && !error) {
      auto edit = options.remove ? init::stop_excluding(*root, c.name, options.dry_run, env)
                                 : init::exclude_from_git(*root, c.name, options.dry_run, env);
      if (!edit) {
        exclude_error = edit.error();
      } else if (*edit) {
        excluded = exclude_note(**edit, *root, options.dry_run);
      }
    }
    if (error) errors.push_back(c.name + ": " + *error);
    if (exclude_error) errors.push_back(c.name + ": " + *exclude_error);
    std::string word(clients::change_word(c.kind, options.dry_run));
    // "failed" replaces the word only where a change was due. An error from the exclude step
    // leaves the word alone, since the file itself was written.
    if (error && c.kind != ChangeKind::kUpToDate && c.kind != ChangeKind::kNothingToRemove) word = "failed";
    // Says that the file still exists but holds only white space. The autopilot file is left out
    // because its removal deletes it.
    const bool left_empty = c.kind == ChangeKind::kRemove && !is_autopilot_file(c) && blank(c.new_text);
    const std::string diff = options.dry_run ? clients::render_change_diff(c) : std::string();
    if (json) {
      Json row = Json::object();
      row["file"] = c.name;
      row["clients"] = c.clients;
      row["change"] = word;
      row["diff"] = options.dry_run ? Json(diff) : Json(nullptr);
      row["left_empty"] = left_empty;
      // At most one of the two is set, because the exclude step does not run after an error, so
      // this choice drops nothing.
      row["error"] = error ? Json(*error) : exclude_error ? Json(*exclude_error) : Json(nullptr);
      files.push_back(std::move(row));
      continue;
    }
    std::string text = "  " + padded(c.name, 12) + " " + padded(word, 14) + " read by " + joined(c.clients, ", ") + "\n";
    if (!options.dry_run && left_empty && !error) {
      text += "      note: " + c.name + " now holds nothing else; delete it if you do not need it\n";
    }
    // Indents the diff line by line and drops a carriage return at a line's end: "a\r\nb" gives
    // "a" and "b". A last line without a line feed ends at the size of the text; `start` then goes
    // one past it, which ends the loop.
    for (size_t start = 0; start < diff.size();) {
      size_t lf = diff.find('\n', start);
      if (lf == std::string::npos) lf = diff.size();
      std::string_view line = std::string_view(diff).substr(start, lf - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      text += "      " + std::string(line) + "\n";
      start = lf + 1;
    }
    if (backup) text += "      backup: " + *backup + "\n";
    if (excluded) text += "      note: " + *excluded + "\n";
    if (error) text += "      error: " + *error + "\n";
    if (exclude_error) text += "      error: " + *exclude_error + "\n";
    if (auto w = out.write(text); !w) return Err(write_error_text(w.error()));
  }
  // Runs after the loop, once the autopilot file has been dealt with, and also when some file
  // failed. Its result is dropped and does not change how the command ends.
  if (options.autopilot && !options.remove && !options.dry_run) (void)autopilot::trust_autopilot_check(*root, env);

  std::string tail;
  const auto unverified = unverified_hook_clients(chosen);
  if (json) {
    Json report = Json::object();
    report["root"] = root_text;
    report["dry_run"] = options.dry_run;
    report["remove"] = options.remove;
    report["chosen"] = chosen_client_ids(chosen);
    // Null means that autopilot was not asked for; an empty list means that it was and that each
    // chosen client has hooks.
    report["unverified_hooks"] = options.autopilot ? Json(unverified) : Json(nullptr);
    report["files"] = std::move(files);
    tail = json_compact_text(report) + "\n";
  } else {
    if (options.autopilot && !options.remove && !unverified.empty()) {
      tail += "  automatic forks are off for " + joined(unverified, ", ") +
              ": the hook system of each is unverified. Memory still follows the git branch for every client.\n";
    }
    // The dry run must be tested first, since the other closing texts speak of files that were
    // touched.
    if (options.dry_run) {
      tail += "Nothing was written (--dry-run).\n";
    } else if (!options.autopilot) {
      tail += "Only the lines between the Zelvane markers were touched. Nothing was committed; review and commit the "
              "files as you would any other change.\n";
    } else if (!options.remove) {
      tail += "Only the lines between the Zelvane markers and Zelvane's own hook entries were touched. " +
              std::string(kAutopilotFileName) +
              " is yours to edit: the check command goes there. Nothing was committed; the hooks file is personal "
              "and stays out of git. `zelvane autopilot status` reports what is in force, `zelvane autopilot off` "
              "switches it off.\n";
    } else {
      tail += "Autopilot is uninstalled here: the file is gone and only Zelvane's hook entries were taken out. The "
              "Zelvane block stays; `zelvane init --project --remove` takes that out.\n";
    }
  }
  if (auto w = out.write(tail); !w) return Err(write_error_text(w.error()));
  // Returned only after the report is out. Each entry reads "name: reason", and they are joined
  // with "; ".
  if (!errors.empty()) return Err(CommandError(joined(errors, "; ")));
  return {};
}

}  // namespace zelvane::commands
