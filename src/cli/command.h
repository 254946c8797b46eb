// The parsed `zelvane` command: `Command` (one variant per subcommand, in
// help order), its nested task, plan and autopilot actions, the global
// options (`GlobalArgs`) and what a command line or a batch-script line
// parses into (`Cli`, `ScriptLine`). Plain values; any thread may copy them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/acceptance.h"
#include "records/persist_args.h"
#include "records/plan_task.h"
#include "zelvane/merge_words.h"

namespace zelvane {

// ---- task actions -----------------------------------------------------------
namespace task_action {
// As the first alternative of TaskAction, this is what a default-constructed TaskAction holds,
// with an empty title. The JSON form follows declaration order, so moving a field here changes the
// written text.
struct Add {
  std::string title;
  std::optional<std::string> id;
  std::optional<std::string> detail;
  // A plain vector, so naming no dependencies and giving an empty list are the same value, unlike
  // the optional fields around it.
  std::vector<std::string> depends_on;
  std::optional<std::string> accept;
  std::optional<uint64_t> timeout_seconds;
  bool operator==(const Add&) const = default;
};
struct Claim {
  std::string id;
  // Claim is the only task action that carries a lease. Renew has just the id, so a different
  // length cannot be asked for through it.
  uint64_t lease = 300;
  bool operator==(const Claim&) const = default;
};
struct Renew {
  std::string id;
  bool operator==(const Renew&) const = default;
};
struct Release {
  std::string id;
  bool operator==(const Release&) const = default;
};
struct Done {
  std::string id;
  std::optional<std::string> fork;
  std::optional<Acceptance> acceptance;  // never set from the command line
  bool operator==(const Done&) const = default;
};
struct List {
  // Held as free text, so the type itself does not limit it to known status words.
  std::string status = "unfinished";
  bool operator==(const List&) const = default;
};
}  // namespace task_action
using TaskAction = std::variant<task_action::Add, task_action::Claim, task_action::Renew,
                                task_action::Release, task_action::Done, task_action::List>;

// ---- plan actions -----------------------------------------------------------
namespace plan_action {
// A parsed Write has at most `file` set. Once the sender fills the other two fields it no longer
// compares equal to the parsed one, and an unset `tasks` differs from an empty list.
struct Write {
  std::optional<std::string> file;
  std::optional<std::vector<PlanTask>> tasks;  // filled by the sender, never parsed
  std::optional<std::string> plan_file;        // filled by the sender, never parsed
  bool operator==(const Write&) const = default;
};
struct Check {
  std::optional<std::string> file;
  bool operator==(const Check&) const = default;
};
// Without fields, any two values are equal, and the JSON form is the bare string "Show" instead of
// an object.
struct Show {
  bool operator==(const Show&) const = default;
};
struct New {
  // The underscore is needed because `template` is a C++ keyword. There is no default, so it stays
  // empty until set.
  std::string template_;  // field and JSON name: `template`
  std::optional<std::string> file;
  bool force = false;
  bool operator==(const New&) const = default;
};
struct Templates {
  bool operator==(const Templates&) const = default;
};
}  // namespace plan_action
using PlanAction = std::variant<plan_action::Write, plan_action::Check, plan_action::Show,
                                plan_action::New, plan_action::Templates>;

// ---- autopilot actions ------------------------------------------------------
namespace autopilot_action {
struct Status {
  bool operator==(const Status&) const = default;
};
struct On {
  bool operator==(const On&) const = default;
};
struct Off {
  bool operator==(const Off&) const = default;
};
struct Rules {
  bool operator==(const Rules&) const = default;
};
// Shares its name with plan_action::Check but is a separate type: this one holds the text of a
// command, the other an optional file. The enclosing namespaces keep the two variants apart.
struct Check {
  std::string command;
  bool operator==(const Check&) const = default;
};
struct Hook {
  std::string client = "claude-code";
  bool operator==(const Hook&) const = default;
};
}  // namespace autopilot_action
using AutopilotAction =
    std::variant<autopilot_action::Status, autopilot_action::On, autopilot_action::Off,
                 autopilot_action::Rules, autopilot_action::Check, autopilot_action::Hook>;

// ---- subcommands ------------------------------------------------------------
namespace command {
// First in Command, so a default-constructed Command is a Put with an empty key and value. A
// command that was never filled in therefore looks like a real one.
struct Put {
  std::string key;
  std::string value;
  // Compared as a float: a Put holding NaN here is not equal even to its own copy.
  std::optional<float> importance;
  std::optional<std::string> embedding;
  std::optional<uint64_t> ttl_commits;
  std::vector<std::string> meta;
  // Holds the paths only. The hashes travel in the map below, whose outer optional tells "not
  // filled" from "filled but empty", while an inner unset value marks a path that has no hash.
  std::vector<std::string> sources;
  // Source path -> content hash; filled by the sender, never parsed. Kept in
  // ascending byte order of the path.
  std::optional<std::map<std::string, std::optional<std::string>>> source_hashes;
  // Put, Discard, Task and Plan each carry this field. Being optional, it keeps an empty text
  // apart from the option not being given.
  std::optional<std::string> allow_secret;
  bool operator==(const Put&) const = default;
};
struct Get {
  std::string key;
  bool operator==(const Get&) const = default;
};
struct Del {
  std::string key;
  bool operator==(const Del&) const = default;
};
struct Ls {
  std::string prefix;
  std::optional<size_t> limit;
  bool full = false;
  bool operator==(const Ls&) const = default;
};
struct Search {
  // Kept as the text that was given; nothing in this type turns it into numbers or checks it.
  std::string embedding;
  size_t k = 10;
  std::optional<std::string> prefix;
  bool operator==(const Search&) const = default;
};
struct Fork {
  std::string name;
  std::optional<std::string> from;
  // Unset and 0 are different values here, whereas At holds a plain `seq` that starts at 0.
  std::optional<uint64_t> at_seq;
  bool operator==(const Fork&) const = default;
};
struct Merge {
  std::string source;
  std::optional<std::string> target;
  // The default is whichever word stands first in kMergePolicyWords, so reordering that table
  // changes what a merge without a policy does.
  std::string policy{kMergePolicyWords[0]};
  bool operator==(const Merge&) const = default;
};
struct Discard {
  std::string name;
  std::optional<std::string> lesson;
  std::optional<std::string> allow_secret;
  bool operator==(const Discard&) const = default;
};
struct Find {
  std::string text;
  size_t k = 10;
  std::optional<std::string> prefix;
  bool operator==(const Find&) const = default;
};
// The namespace and allow_secret sit beside the action and not inside it, so one pair of fields
// serves whichever of the six actions is held.
struct Task {
  TaskAction action;
  std::optional<std::string> namespace_;  // field and JSON name: `namespace`
  std::optional<std::string> allow_secret;
  bool operator==(const Task&) const = default;
};
struct Plan {
  PlanAction action;
  std::optional<std::string> namespace_;
  std::optional<std::string> allow_secret;
  bool operator==(const Plan&) const = default;
};
struct Facts {
  std::optional<std::string> prefix;
  std::optional<std::string> namespace_;
  bool operator==(const Facts&) const = default;
};
struct Maintain {
  std::string setting;
  std::optional<std::string> namespace_;
  bool operator==(const Maintain&) const = default;
};
struct Flags {
  std::optional<std::string> namespace_;
  bool operator==(const Flags&) const = default;
};
struct Lessons {
  std::optional<std::string> namespace_;
  bool operator==(const Lessons&) const = default;
};
struct Stats {
  std::optional<std::string> project;
  bool operator==(const Stats&) const = default;
};
struct Branches {
  bool operator==(const Branches&) const = default;
};
struct Log {
  // Left unset when no limit is given, which stays distinct from a limit of 0.
  std::optional<size_t> limit;
  bool graph = false;
  bool operator==(const Log&) const = default;
};
struct At {
  uint64_t seq = 0;
  std::optional<std::string> key;
  std::optional<std::string> prefix;
  bool full = false;
  bool operator==(const At&) const = default;
};
struct Diff {
  std::string a;
  std::string b;
  bool operator==(const Diff&) const = default;
};
struct Run {
  std::string script;
  bool operator==(const Run&) const = default;
};
struct Mcp {
  PersistArgs persist;
  std::optional<std::string> namespace_;
  bool operator==(const Mcp&) const = default;
};
struct Tools {
  std::string format;
  bool operator==(const Tools&) const = default;
};
// The `call` subcommand; unrelated to the `Call` record sent to the daemon.
struct Call {
  std::string tool;
  // Starts as the text of an empty JSON object, so a call without arguments still holds valid JSON
  // and not an empty string.
  std::string arguments = "{}";
  bool operator==(const Call&) const = default;
};
// Where `init` registers: for this user everywhere, or for this project.
inline constexpr std::string_view kInitScopeWords[] = {"user", "project"};
// `scope` and `project` are independent fields: setting `project` to true leaves `scope` at
// "user", so code reading an Init has to look at both.
struct Init {
  bool dry_run = false;
  // A list, so several clients can be named in one Init, while autopilot_action::Hook holds
  // exactly one.
  std::vector<std::string> client;
  std::string scope{kInitScopeWords[0]};
  bool project = false;
  bool all = false;
  bool remove = false;
  bool autopilot = false;
  bool operator==(const Init&) const = default;
};
// Nests one variant in another. With Status inside, the JSON form is
// {"Autopilot":{"action":"Status"}}, because a variant without fields is written as its name.
struct Autopilot {
  AutopilotAction action;
  bool operator==(const Autopilot&) const = default;
};
struct Doctor {
  bool verbose = false;
  bool operator==(const Doctor&) const = default;
};
// Embeds the same PersistArgs type as Mcp and Serve, so a change to that record reaches all three
// commands and their equality.
struct CrashWriter {
  PersistArgs persist;
  std::string progress;
  uint64_t limit = 100000;
  bool operator==(const CrashWriter&) const = default;
};
struct Serve {
  PersistArgs persist;
  // The 16-bit type limits this to 0 through 65535; a larger number has to be refused before it is
  // stored, or it would wrap.
  uint16_t port = 0;
  uint64_t session_timeout = 1800;
  bool operator==(const Serve&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Completions {
  std::string shell;
  bool operator==(const Completions&) const = default;
};
struct Watch {
  // Unset means no count was given, which is not the same value as a count of 0.
  std::optional<size_t> count;
  bool operator==(const Watch&) const = default;
};
struct Brain {
  bool no_open = false;
  bool operator==(const Brain&) const = default;
};
struct Demo {
  bool no_open = false;
  bool fast = false;
  bool exit = false;
  std::optional<std::string> agents;
  bool operator==(const Demo&) const = default;
};
}  // namespace command

// The 34 subcommands, in help order (declare_store_commands.cpp and
// declare_program_commands.cpp declare each).
using Command = std::variant<
    command::Put, command::Get, command::Del, command::Ls, command::Search, command::Fork,
    command::Merge, command::Discard, command::Find, command::Task, command::Plan,
    command::Facts, command::Maintain, command::Flags, command::Lessons, command::Stats,
    command::Branches, command::Log, command::At, command::Diff, command::Run, command::Mcp,
    command::Tools, command::Call, command::Init, command::Autopilot, command::Doctor,
    command::CrashWriter, command::Serve, command::Stop, command::Completions,
    command::Watch, command::Brain, command::Demo>;

// When to colour the output.
inline constexpr std::string_view kColorWords[] = {"auto", "always", "never"};

// The options every subcommand understands.
struct GlobalArgs {
  // Always holds a name, so from this field alone nobody can tell a branch given as "main" from
  // one left out. ScriptGlobalArgs uses an optional to keep that difference.
  std::string branch = "main";
  bool json = false;
  // Takes the first entry of kColorWords, "auto". Putting another word first would change the
  // default.
  std::string color{kColorWords[0]};
  bool ephemeral = false;
  std::optional<std::string> data_dir;
  bool operator==(const GlobalArgs&) const = default;
};

// A parsed command line.
struct Cli {
  GlobalArgs global;
  // Until it is assigned this holds an empty Put, the variant's first alternative, so it should be
  // read only after a successful parse.
  Command command;
  bool operator==(const Cli&) const = default;
};

// The only option a batch-script line may set for itself.
struct ScriptGlobalArgs {
  // Unset when the line names no branch, so a reader can tell that apart from a line that names
  // "main" explicitly.
  std::optional<std::string> branch;
  bool operator==(const ScriptGlobalArgs&) const = default;
};

// One parsed batch-script line.
struct ScriptLine {
  ScriptGlobalArgs global;
  // The same variant as in Cli, so the type lets a script line hold any subcommand; a narrower set
  // has to be enforced by the code that parses or runs the line.
  Command command;
  bool operator==(const ScriptLine&) const = default;
};

}  // namespace zelvane
