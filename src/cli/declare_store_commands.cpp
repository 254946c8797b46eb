// The store operations and the reads of `zelvane`, put to run: one
// declaration each, with its fields.
#include "cli/declare_command_rows.h"

namespace zelvane::cli {
namespace {

// Describes the store commands and `run` to the command line and the JSON form, one Variant per
// command. Each function names a record type from `command` and hands over rows tied to its
// members; positional, option and flag rows get their value kind, any default text, and JSON
// reader and writer from a codec, picked by the member's type unless one is named. Row order
// carries through to the grammar's arguments and the written JSON object, so moving a row changes
// both. The functions only describe and share no mutable state. Every declaration except `run`
// ends with store_operation().
constexpr std::string_view kMaintainSettings[] = {"on", "off", "status"};

// Keeps three cases apart: no map at all becomes null, an empty map becomes {}, and a path without
// a hash keeps its key with a null value. For a.txt with hash "ab12" and b.txt with none, the
// result is {"a.txt":"ab12","b.txt":null}. kReadSourceHashes has to accept each of these shapes.
Json source_hashes_json(const std::optional<std::map<std::string, std::optional<std::string>>>& h) {
  if (!h) return nullptr;
  Json out = Json::object();  // std::map keeps ascending byte order
  for (const auto& [path, hash] : *h) out[path] = Optional<Text>::to_json(hash);
  return out;
}
// Reads from the inside out: a hash is a string or null, the map ties paths to such hashes, and
// the whole map may itself be null. A change to the type of Put::source_hashes needs the same
// change here and in source_hashes_json.
constexpr auto kReadSourceHashes =
    &read_json_optional<&read_json_map<&read_json_optional<&read_json_string>>>;

}  // namespace

// The source_hashes row has no convert function and record_args passes over it, so a typed `put`
// leaves that member at its default; only the JSON form can fill it, and may omit it. The sources
// row has two spellings: `sources` is the JSON key and the id in the matches, while the user types
// `--source`.
Variant<command::Put> declare_put() {
  using namespace command;
  return variant<Put>(
      "put", "Put", "Write a key",
      {positional<&Put::key>("key", "KEY").required().help("The key to write"),
       positional<&Put::value>("value", "VALUE")
           .required()
           .help("The value to store. Opaque bytes; JSON by convention"),
       option<&Put::importance>("importance", "importance", "IMPORTANCE")
           .help("Retention weight in [0, 1]"),
       option<&Put::embedding>("embedding", "embedding", "EMBEDDING")
           .help("Comma-separated vector, e.g. `0.1,0.2,0.3`"),
       option<&Put::ttl_commits>("ttl_commits", "ttl-commits", "TTL_COMMITS")
           .help("Expire this entry after this many commits on its branch"),
       option<&Put::meta>("meta", "meta", "KEY=VALUE")
           .help("Metadata pair, repeatable: `--meta source=notes`"),
       option<&Put::sources>("sources", "source", "PATH")
           .help("A file this finding came from, relative to the project; repeat for "
                 "several. Makes the entry a fact that says when those files change"),
       sender<&Put::source_hashes, kReadSourceHashes, &source_hashes_json>("source_hashes"),
       allow_secret_option<&Put::allow_secret>().help(kAllowSecretHelp)})
      .store_operation();
}

Variant<command::Get> declare_get() {
  using namespace command;
  // For a text member the row builder first takes a default from a default-constructed record,
  // here an empty string. required() clears that default again, so a missing KEY does not turn
  // into a read of the key "".
  return variant<Get>("get", "Get", "Read a key",
               {positional<&Get::key>("key", "KEY").required().help("The key to read")})
      .store_operation();
}

Variant<command::Del> declare_del() {
  using namespace command;
  return variant<Del>("del", "Del", "Remove a key",
               {positional<&Del::key>("key", "KEY").required().help("The key to remove")})
      .store_operation();
}

Variant<command::Ls> declare_ls() {
  using namespace command;
  // Optional<Count> is named because the default codec for an optional 64-bit member is
  // Optional<U64>. Both take the same numbers, but Count is called "usize" in JSON refusals. A
  // missing limit becomes none, which stays distinct from `--limit 0`.
  return variant<Ls>(
      "ls", "Ls", "List keys, in ascending order",
      {positional<&Ls::prefix>("prefix", "PREFIX").help("Only keys starting with this prefix"),
       option<&Ls::limit, Optional<Count>>("limit", "limit", "LIMIT")
           .help("Stop after this many keys"),
       flag<&Ls::full>("full", "full")
           .help("On a terminal, print every value whole rather than cut to the terminal's "
                 "width. Output to a pipe or a file is always whole")})
      .store_operation();
}

Variant<command::Search> declare_search() {
  using namespace command;
  // k is neither optional nor required, so its default text comes from Search{}.k and a plain
  // `search 0.1,0.2` asks for 10 results. That default belongs to the command line: in the JSON
  // object the row stays kRequired.
  return variant<Search>(
      "search", "Search", "Search by cosine similarity against a query vector",
      {positional<&Search::embedding>("embedding", "EMBEDDING")
           .required()
           .help("Comma-separated query vector, e.g. `0.1,0.2,0.3`"),
       option<&Search::k, Count>("k", "k", "K").help("How many results to return"),
       option<&Search::prefix>("prefix", "prefix", "PREFIX")
           .help("Only consider keys starting with this prefix")})
      .store_operation();
}

Variant<command::Fork> declare_fork() {
  using namespace command;
  // The long text opens with the same sentence as the short one, so a change of wording has to be
  // made in both places.
  return variant<Fork>(
      "fork", "Fork", "Create a branch pointing at another branch, optionally at a past commit",
      {positional<&Fork::name>("name", "NAME").required().help("Name of the new branch"),
       option<&Fork::from>("from", "from", "FROM")
           .help("Branch to fork from. Defaults to `--branch`"),
       option<&Fork::at_seq>("at_seq", "at-seq", "AT_SEQ")
           .help("Fork from this sequence number instead of the head")})
      .long_about_text(paragraphs(
          {"Create a branch pointing at another branch, optionally at a past commit.",
           "Fork before any risky or exploratory step: it costs the same whether the "
           "branch holds ten keys or ten million."}))
      .store_operation();
}

Variant<command::Merge> declare_merge() {
  using namespace command;
  // choices() replaces the value kind given by the codec with kChoice, but conversion still goes
  // through the codec of Merge::policy. A word added to kMergePolicyWords must therefore also be
  // one that this codec can read.
  return variant<command::Merge>(
      "merge", "Merge", "Merge one branch into another",
      {positional<&command::Merge::source>("source", "SOURCE").required().help("Branch to merge from"),
       option<&command::Merge::target>("target", "target", "TARGET")
           .help("Branch to merge into. Defaults to `--branch`"),
       option<&command::Merge::policy>("policy", "policy", "POLICY")
           .choices(kMergePolicyWords)
           .help("What to do with keys both sides changed")})
      .store_operation();
}

Variant<command::Discard> declare_discard() {
  using namespace command;
  // Discard takes the allow_secret option although it deletes, because the lesson is text that
  // stays in the store after the branch is gone.
  return variant<Discard>(
      "discard", "Discard", "Delete a branch and everything only it could reach",
      {positional<&Discard::name>("name", "NAME").required().help("Name of the branch to delete"),
       option<&Discard::lesson>("lesson", "lesson", "LESSON")
           .help("One line on what was learned, kept on the branch it was forked from after "
                 "everything else on this one is gone"),
       allow_secret_option<&Discard::allow_secret>().help(kAllowSecretHelp)})
      .store_operation();
}

Variant<command::Find> declare_find() {
  using namespace command;
  // The 50 appears only in the help text; nothing in the row carries it, so the wording has to be
  // changed by hand if the limit moves.
  return variant<Find>(
      "find", "Find", "Find entries by words in their keys and values, best match first",
      {positional<&Find::text>("text", "TEXT").required().help("The words to look for"),
       option<&Find::k, Count>("k", "k", "K").help("How many results, at most 50"),
       option<&Find::prefix>("prefix", "prefix", "PREFIX")
           .help("Only look at keys starting with this")})
      .store_operation();
}

Variant<command::Task> declare_task() {
  using namespace command;
  // The action row adds no argument of its own; its specs become the nested subcommands.
  // record_actions returns at the first such row, so a record can have just one. The other two
  // options are marked global() because the action words form a level below, while the members
  // they fill sit on Task itself.
  return variant<Task>(
      "task", "Task", "Share out work: add, claim, release and finish tasks",
      {actions<&Task::action, &task_action_specs, &task_action_from_matches,
               &task_action_deserialize, &task_action_serialize>("action"),
       namespace_option<&Task::namespace_>().global().help(kNamespaceHelp),
       allow_secret_option<&Task::allow_secret>().global().help(kAllowSecretHelp)})
      .store_operation();
}

Variant<command::Plan> declare_plan() {
  using namespace command;
  // Built like `task`, with its own four functions for specs, matches, reading and writing, which
  // must agree on the same set of actions. The allow_secret help is spelled out here, so an edit
  // to kAllowSecretHelp does not reach it.
  return variant<Plan>(
      "plan", "Plan", "Plans: tasks with dependencies and acceptance commands, from a file",
      {actions<&Plan::action, &plan_action_specs, &plan_action_from_matches,
               &plan_action_deserialize, &plan_action_serialize>("action"),
       namespace_option<&Plan::namespace_>().global().help(kNamespaceHelp),
       allow_secret_option<&Plan::allow_secret>().global().help(
           "Write it even though something in it looks like a credential: the rule id the "
           "refusal named. Only for something that is not a secret")})
      .store_operation();
}

Variant<command::Facts> declare_facts() {
  using namespace command;
  // PREFIX is not required, so `facts` alone is a valid line. The project's own prefix that the
  // help mentions is not filled in by this row. With no nested level, the namespace option needs
  // no global().
  return variant<Facts>(
      "facts", "Facts",
      "List the facts in a project, and whether their source files have changed since each "
      "was written",
      {positional<&Facts::prefix>("prefix", "PREFIX")
           .help("Only keys starting with this. Defaults to the project's own"),
       namespace_option<&Facts::namespace_>().help(kNamespaceHelp)})
      .store_operation();
}

Variant<command::Maintain> declare_maintain() {
  using namespace command;
  // choices() copies the words into the argument and limits what the command line accepts. The
  // JSON reader is picked from the member's type and does not consult the list. The help repeats
  // the words, so it changes together with kMaintainSettings.
  return variant<Maintain>(
      "maintain", "Maintain",
      "Maintenance tasks: whether Zelvane may add them to a project when its memory needs "
      "tidying",
      {positional<&Maintain::setting>("setting", "SETTING")
           .required()
           .choices(kMaintainSettings)
           .help("on, off, or status"),
       namespace_option<&Maintain::namespace_>().help(kNamespaceHelp)})
      .store_operation();
}

Variant<command::Flags> declare_flags() {
  using namespace command;
  return variant<Flags>(
      "flags", "Flags",
      "Duplicates and contradictions in a project worth a look: decisions made differently "
      "on different branches, the same value under near-identical keys, facts from the same "
      "files that disagree. Zelvane never fixes these itself",
      {namespace_option<&Flags::namespace_>().help(kNamespaceHelp)})
      .store_operation();
}

Variant<command::Lessons> declare_lessons() {
  using namespace command;
  return variant<Lessons>("lessons", "Lessons",
                   "The lessons left by discarded attempts in a project, newest first",
                   {namespace_option<&Lessons::namespace_>().help(kNamespaceHelp)})
      .store_operation();
}

Variant<command::Stats> declare_stats() {
  using namespace command;
  return variant<Stats>(
      "stats", "Stats",
      "What Zelvane saved and served: briefings and their size, lessons, facts found fresh "
      "or stale, claims. Bytes and approximate tokens only",
      {option<&Stats::project>("project", "project", "NAME").help("Only this project")})
      .store_operation();
}

Variant<command::Branches> declare_branches() {
  using namespace command;
  // Without rows there are no arguments to match, and record_to_json yields an empty object for
  // such a record.
  return variant<Branches>("branches", "Branches", "List branches")
      .store_operation();
}

Variant<command::Log> declare_log() {
  using namespace command;
  // An absent limit is none rather than some large number. The graph member is a plain bool: its
  // codec offers no default text, and its conversion fails with missing_argument unless the
  // matches hold a value, so the matcher has to supply one even when `--graph` is not typed.
  return variant<Log>(
      "log", "Log", "Show a branch's history, newest first",
      {option<&Log::limit, Optional<Count>>("limit", "limit", "LIMIT")
           .help("Stop after this many commits"),
       flag<&Log::graph>("graph", "graph")
           .help("Draw every branch as a tree: forks, merges and discarded attempts, newest "
                 "first")})
      .store_operation();
}

Variant<command::At> declare_at() {
  using namespace command;
  // SEQ is required because 0 is a meaningful value: a default of 0 would quietly read the empty
  // genesis state when the number was forgotten.
  return variant<At>(
      "at", "At", "Read a branch as it was after a past commit",
      {positional<&At::seq>("seq", "SEQ")
           .required()
           .help("The sequence number to read at. 0 is the empty genesis state"),
       option<&At::key>("key", "key", "KEY").help("Read one key instead of listing"),
       option<&At::prefix>("prefix", "prefix", "PREFIX")
           .help("Only list keys starting with this prefix"),
       flag<&At::full>("full", "full")
           .help("On a terminal, print every listed value whole rather than cut to the "
                 "terminal's width. Output to a pipe or a file is always whole")})
      .store_operation();
}

Variant<command::Diff> declare_diff() {
  using namespace command;
  // The order of these two rows decides the sides: `diff main trial` puts main in a and trial in
  // b. Swapping them would reverse the comparison.
  return variant<Diff>("diff", "Diff", "Show key-level differences between two branches or commit ids",
                {positional<&Diff::a>("a", "A").required().help("The left side"),
                 positional<&Diff::b>("b", "B").required().help("The right side")})
      .store_operation();
}

Variant<command::Run> declare_run() {
  using namespace command;
  // This one has no store_operation(): it is a container for other commands, each line being a
  // subcommand against the shared in-memory database. A script with `put a 1` followed by `get a`
  // finds the key, because both lines see the same state.
  return variant<Run>("run", "Run", "Run a batch of commands against one in-memory database",
               {positional<&Run::script>("script", "SCRIPT")
                    .required()
                    .help("Script file to run, or `-` to read standard input")})
      .long_about_text(paragraphs(
          {"Run a batch of commands against one in-memory database.",
           "Each line is a subcommand exactly as it would be typed, `#` starts a comment, "
           "and blank lines are ignored. Against an in-memory database this is the way to "
           "run more than one operation against the same state."}));
}

}  // namespace zelvane::cli
