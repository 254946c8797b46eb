// The roots of the grammar: the `zelvane` command with its global options,
// and one batch-script line. Their subcommands come from the declarations
// (declare_commands.cpp). Built once per process on first use.
#include "base/version.h"
#include "cli/command.h"
#include "cli/command_table.h"
#include "cli/convert.h"
#include "cli/declarations.h"
#include "cli/field_table.h"

namespace zelvane::cli {
namespace {

// `--branch`, on the command line and on a script line alike.
template <auto Member>
auto branch_option() {
  return option<Member>("branch", "branch", "BRANCH")
      .short_name('b')
      .global()
      .help("Branch to operate on");
}

const std::vector<Field<GlobalArgs>>& global_fields() {
  static const std::vector<Field<GlobalArgs>> fields = {
      branch_option<&GlobalArgs::branch>(),
      flag<&GlobalArgs::json>("json", "json")
          .global()
          .help("Print machine-readable JSON instead of text. Never coloured"),
      option<&GlobalArgs::color>("color", "color", "WHEN")
          .global()
          .choices(kColorWords)
          .help("When to use colour: `auto` for a terminal that wants it, `always` even when "
                "piped, in CI or with NO_COLOR set, `never`. `--json` and `zelvane mcp` are "
                "never coloured"),
      flag<&GlobalArgs::ephemeral>("ephemeral", "ephemeral")
          .global()
          .help("Keep nothing and share nothing: work on a fresh in-memory database, with no "
                "daemon and no data directory. Without it, `put`, `get` and the other "
                "operations work on the shared store through the daemon, starting it if need "
                "be"),
      option<&GlobalArgs::data_dir>("data_dir", "data-dir", "PATH")
          .global()
          .help("Where the data is kept. Defaults to a per-user directory, or to `./.zelvane` "
                "if that directory already exists"),
  };
  return fields;
}

const std::vector<Field<ScriptGlobalArgs>>& script_global_fields() {
  static const std::vector<Field<ScriptGlobalArgs>> fields = {
      branch_option<&ScriptGlobalArgs::branch>()};
  return fields;
}

CommandSpec build_root() {
  CommandSpec root;
  root.name = "zelvane";
  root.about =
      "Memory shared by every AI tool on this machine: fork it, merge it, rewind it, and hand "
      "work from one agent to another";
  root.version = kZelvaneVersion;
  root.subcommand_required = true;
  root.help_when_empty = true;
  root.args = record_args(std::span(global_fields()));
  root.subcommands = command_specs();
  return root;
}

CommandSpec build_script_root() {
  CommandSpec root;
  root.name = "";
  root.about = "One line of a batch script: a subcommand with no program name in front";
  root.subcommand_required = true;
  root.help_when_empty = true;
  root.first_word_is_argument = true;
  root.args = record_args(std::span(script_global_fields()));
  root.subcommands = command_specs();
  return root;
}

}  // namespace

const CommandSpec& cli_command() {
  static const CommandSpec root = build_root();
  return root;
}

const CommandSpec& script_line_command() {
  static const CommandSpec root = build_script_root();
  return root;
}

Result<GlobalArgs, ConvertError> global_args_from_matches(const Matches& root) {
  return record_from_matches(std::span(global_fields()), root);
}

Result<ScriptGlobalArgs, ConvertError> script_global_args_from_matches(const Matches& root) {
  return record_from_matches(std::span(script_global_fields()), root);
}

}  // namespace zelvane::cli
