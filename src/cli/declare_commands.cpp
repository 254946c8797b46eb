// The subcommands of `zelvane`: one declaration each, in help order, with
// its fields. Everything else about them (grammar, conversion, JSON form,
// names) is generic code over this table.
#include "cli/command_json.h"
#include "cli/declarations.h"
#include "cli/variant_table.h"
#include "records/persist_args.h"

namespace zelvane::cli {
namespace {

constexpr const char* kNamespaceHelp = "The project. Defaults to the one this directory belongs to";
constexpr const char* kAllowSecretHelp =
    "Write it even though it looks like a credential: the rule id the refusal named. Only for "
    "something that is not a secret";
constexpr std::string_view kMaintainSettings[] = {"on", "off", "status"};
constexpr std::string_view kToolFormats[] = {"openai", "anthropic", "gemini"};
constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell", "elvish"};

// The persistence options, a group of `mcp`, `serve` and `crash-writer`.
const std::vector<Field<PersistArgs>>& persist_fields() {
  static const std::vector<Field<PersistArgs>> fields = {
      option<&PersistArgs::fsync>("fsync", "fsync", "FSYNC")
          .choices(kFsyncPolicyWords)
          .help("When to flush the log to disk")
          .long_help(
              "When to flush the log to disk.\n\n`always` (the default) means an acknowledged "
              "change has reached the disk. `interval` batches flushes and risks the last "
              "window to a power cut. `never` risks everything since the last snapshot, and "
              "survives a process crash but not a machine one."),
      option<&PersistArgs::retention>("retention", "retention", "COMMITS")
          .help("How many commits per branch to keep before folding them into the snapshot. "
                "Time travel reaches back this far across a restart"),
      option<&PersistArgs::memory_budget>("memory_budget", "memory-budget", "BYTES")
          .help("Approximate memory ceiling per branch, in bytes. Without one, nothing is ever "
                "evicted"),
      option<&PersistArgs::half_life>("half_life", "half-life", "COMMITS")
          .help("How many commits it takes for an unread entry's eviction score to halve. Only "
                "meaningful alongside a memory budget"),
      option<&PersistArgs::idle_timeout>("idle_timeout", "idle-timeout", "SECONDS")
          .help("How long a daemon started for this session stays alive with nothing to do. "
                "Zero means never exit"),
  };
  return fields;
}

template <auto Member>
auto persist_group() {
  return group<Member, &persist_arg_specs, &persist_args_from_matches, &read_persist_args,
               &persist_args_to_json>("persist");
}

template <auto Member>
auto namespace_option() {
  return option<Member>("namespace", "namespace", "NAME");
}
template <auto Member>
auto allow_secret_option() {
  return option<Member>("allow_secret", "allow-secret", "RULE");
}

Json source_hashes_json(const std::optional<std::map<std::string, std::optional<std::string>>>& h) {
  if (!h) return nullptr;
  Json out = Json::object();  // std::map keeps ascending byte order
  for (const auto& [path, hash] : *h) out[path] = Optional<Text>::to_json(hash);
  return out;
}
constexpr auto kReadSourceHashes =
    &read_json_optional<&read_json_map<&read_json_optional<&read_json_string>>>;

// One declaration per subcommand, in help order.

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
  return variant<Branches>("branches", "Branches", "List branches")
      .store_operation();
}

Variant<command::Log> declare_log() {
  using namespace command;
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
  return variant<Diff>("diff", "Diff", "Show key-level differences between two branches or commit ids",
                {positional<&Diff::a>("a", "A").required().help("The left side"),
                 positional<&Diff::b>("b", "B").required().help("The right side")})
      .store_operation();
}

Variant<command::Run> declare_run() {
  using namespace command;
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

Variant<command::Mcp> declare_mcp() {
  using namespace command;
  return variant<Mcp>(
      "mcp", "Mcp", "Serve the MCP tools over stdio",
      {persist_group<&Mcp::persist>(),
       namespace_option<&Mcp::namespace_>().help(
           "The project namespace this session works in. Defaults to ZELVANE_NAMESPACE, "
           "else the repository's top-level directory name, else the working directory's "
           "name. Lowercase letters, digits, `.`, `_` and `-`")})
      .long_about_text(paragraphs(
          {"Serve the MCP tools over stdio.",
           "This is what an MCP client runs. State is kept in the data directory and "
           "survives restarts, unless `--ephemeral` says otherwise."}));
}

Variant<command::Tools> declare_tools() {
  using namespace command;
  return variant<Tools>("tools", "Tools",
                 "Print the tool definitions in a vendor's function-calling format",
                 {option<&Tools::format>("format", "format", "FORMAT")
                      .required()
                      .choices(kToolFormats)
                      .help("Which vendor's format to print")})
      .long_about_text(
          paragraphs({"Print the tool definitions in a vendor's function-calling format.",
                      "For models that do not speak MCP at all. Pair it with `zelvane "
                      "call`."}));
}

Variant<command::Call> declare_call() {
  using namespace command;
  return variant<Call>(
      "call", "Call", "Execute one tool call and print the result",
      {positional<&Call::tool>("tool", "TOOL")
           .required()
           .help("Tool name, for example `zelvane_put`"),
       positional<&Call::arguments>("arguments", "ARGUMENTS")
           .help("Arguments as a JSON object. Defaults to `{}`")})
      .long_about_text(paragraphs(
          {"Execute one tool call and print the result.",
           "Single-shot, like the other one-off subcommands: the database is created for "
           "this call and discarded after it. Since durability, use `zelvane run` to put "
           "several operations on one state."}));
}

Variant<command::Init> declare_init() {
  using namespace command;
  return variant<Init>(
      "init", "Init", "Register the MCP server with the MCP clients installed here",
      {flag<&Init::dry_run>("dry_run", "dry-run")
           .help("Print what would change without running or writing anything"),
       option<&Init::client>("client", "client", "ID")
           .help("Only configure this client, by registry id. Repeat for several"),
       option<&Init::scope>("scope", "scope", "SCOPE")
           .choices(kInitScopeWords)
           .help("Register for this user everywhere, or only for this project"),
       flag<&Init::project>("project", "project")
           .conflicts({"scope"})
           .help("Instead of registering, write Zelvane's instruction block into the "
                 "instruction files of this repository's clients. Run inside a repository. "
                 "Only the block is ever touched"),
       flag<&Init::all>("all", "all")
           .conflicts({"client"})
           .requires_({"project"})
           .help("With --project: every client in the registry, installed or not, for a "
                 "repository shared by people using different tools"),
       flag<&Init::remove>("remove", "remove")
           .requires_({"project"})
           .help("With --project: take the block out again, and nothing else"),
       flag<&Init::autopilot>("autopilot", "autopilot")
           .requires_({"project"})
           .help("With --project: switch autopilot on for this repository. Writes "
                 "`zelvane-autopilot.toml`, so memory follows the git branch, and installs "
                 "the hooks of the clients whose hook system is verified, so memory is "
                 "forked before a risky step. With --remove, takes both out again. "
                 "`zelvane autopilot status` reports what is on")})
      .long_about_text(paragraphs(
          {"Register the MCP server with the MCP clients installed here.",
           "Prefers each client's own `mcp add` command, and falls back to editing its "
           "config file — changing only the Zelvane entry, and keeping a timestamped "
           "backup. Re-running changes nothing."}));
}

Variant<command::Autopilot> declare_autopilot() {
  using namespace command;
  return variant<Autopilot>(
      "autopilot", "Autopilot",
      "Autopilot: memory that follows the git branch and forks itself before a risky step, "
      "per repository. Off until `zelvane init --project --autopilot` switches it on",
      {actions<&Autopilot::action, &autopilot_action_specs, &autopilot_action_from_matches,
               &autopilot_action_deserialize, &autopilot_action_serialize>("action")});
}

Variant<command::Doctor> declare_doctor() {
  using namespace command;
  return variant<Doctor>(
      "doctor", "Doctor",
      "Report version, paths, the daemon, the policy in force and which clients know about "
      "Zelvane. Short by default; `--verbose` has it all",
      {flag<&Doctor::verbose>("verbose", "verbose")
           .help("The full report: how each client was asked, every config path, where each "
                 "registry entry was verified, and the persistence note")});
}

Variant<command::CrashWriter> declare_crash_writer() {
  using namespace command;
  return variant<CrashWriter>(
      "crash-writer", "CrashWriter",
      "Commit in a loop until killed, for the crash-recovery tests",
      {persist_group<&CrashWriter::persist>(),
       option<&CrashWriter::progress>("progress", "progress", "PATH")
           .required()
           .help("Where to append the id of every commit that is durable"),
       option<&CrashWriter::limit>("limit", "limit", "LIMIT")
           .help("Stop after this many commits, in case nothing kills it")})
      .long_about_text(paragraphs(
          {"Commit in a loop until killed, for the crash-recovery tests.",
           "Hidden because it is a test fixture, not a feature: it exists so the crash "
           "tests can kill a real process mid-write rather than simulate one."}))
      .hide();
}

Variant<command::Serve> declare_serve() {
  using namespace command;
  return variant<Serve>(
      "serve", "Serve", "Run the shared daemon that several clients can use at once",
      {persist_group<&Serve::persist>(),
       option<&Serve::port>("port", "port", "PORT")
           .help("Port to listen on, on 127.0.0.1 only. Zero lets the system choose")
           .long_help("Port to listen on, on 127.0.0.1 only. Zero lets the system "
                      "choose.\n\nThe chosen port goes in the endpoint file, so clients "
                      "find it without being told."),
       option<&Serve::session_timeout>("session_timeout", "session-timeout", "SECONDS")
           .hidden()
           .help("Forget a client session after this many seconds without a request. For "
                 "tests; the default suits everything else")})
      .long_about_text(paragraphs(
          {"Run the shared daemon that several clients can use at once.",
           "Started for you when a client needs one, so there is rarely a reason to run it "
           "by hand. Binds loopback only and needs the token from its own endpoint file, "
           "so nothing off this machine can reach it."}));
}

Variant<command::Stop> declare_stop() {
  using namespace command;
  return variant<Stop>("stop", "Stop", "Stop the daemon for a data directory, gracefully")
      .long_about_text(paragraphs(
          {"Stop the daemon for a data directory, gracefully.",
           "It flushes, releases the directory and removes its endpoint file. Use this "
           "before upgrading, so the new version starts its own daemon rather than "
           "refusing to talk to the old one."}));
}

Variant<command::Completions> declare_completions() {
  using namespace command;
  return variant<Completions>(
      "completions", "Completions",
      "Print a completion script for a shell, to source or install",
      {positional<&Completions::shell>("shell", "SHELL")
           .required()
           .choices(kShells)
           .help("The shell: bash, zsh, fish, powershell or elvish")})
      .long_about_text(paragraphs(
          {"Print a completion script for a shell, to source or install.",
           "For example `zelvane completions bash > "
           "~/.local/share/bash-completion/completions/zelvane`, `zelvane completions zsh "
           "> \"${fpath[1]}/_zelvane\"`, `zelvane completions fish > "
           "~/.config/fish/completions/zelvane.fish`, or in PowerShell `zelvane "
           "completions powershell | Out-String | Invoke-Expression`."}));
}

Variant<command::Watch> declare_watch() {
  using namespace command;
  return variant<Watch>(
      "watch", "Watch",
      "Show what the daemon is doing as it happens: which client did what, to which key or "
      "branch, including handoffs and resumes",
      {option<&Watch::count, Optional<Count>>("count", "count", "N")
           .help("Stop after this many events")})
      .long_about_text(paragraphs(
          {"Show what the daemon is doing as it happens: which client did what, to which "
           "key or branch, including handoffs and resumes.",
           "Runs until interrupted, waiting for a daemon if none is running. `--json` "
           "prints one JSON object per line."}));
}

Variant<command::Brain> declare_brain() {
  using namespace command;
  return variant<Brain>(
      "brain", "Brain",
      "Open the Brain: a read-only page, served by the daemon on this machine only, that "
      "shows the memory graph and what the engine did with it. Starts the daemon if none "
      "is running",
      {flag<&Brain::no_open>("no_open", "no-open")
           .help("Print the address and do not open a browser")})
      .long_about_text(paragraphs(
          {"Open the Brain: a read-only page, served by the daemon on this machine only, "
           "that shows the memory graph and what the engine did with it. Starts the daemon "
           "if none is running.",
           "The address it prints carries the daemon's read token after the `#`, so the "
           "page can read and nothing more. The token dies with the daemon; run this again "
           "for a fresh link."}));
}

Variant<command::Demo> declare_demo() {
  using namespace command;
  return variant<Demo>(
      "demo", "Demo",
      "Play a scripted session on a throwaway store, with the Brain open on it: two "
      "scripted clients store, plan, fork, discard, hand off and resume, and the page "
      "shows it all moving. Nothing is spent, no AI tool is needed, and your own memory is "
      "never touched; the store is removed when the demo ends",
      {flag<&Demo::no_open>("no_open", "no-open")
           .help("Print the page's address and do not open a browser"),
       flag<&Demo::fast>("fast", "fast").help("No pauses between steps"),
       flag<&Demo::exit>("exit", "exit")
           .help("Stop when the script ends, rather than waiting for Ctrl+C"),
       option<&Demo::agents>("agents", "agents", "A,B")
           .help("The two clients to stand in for, comma separated. Defaults to the first "
                 "two in the client registry")});
}

const auto& commands() {
  static const auto table = make_variant_table<Command>(
      "Command", declare_put(), declare_get(), declare_del(), declare_ls(), declare_search(), declare_fork(), declare_merge(), declare_discard(), declare_find(), declare_task(), declare_plan(), declare_facts(), declare_maintain(), declare_flags(), declare_lessons(), declare_stats(), declare_branches(), declare_log(), declare_at(), declare_diff(), declare_run(), declare_mcp(), declare_tools(), declare_call(), declare_init(), declare_autopilot(), declare_doctor(), declare_crash_writer(), declare_serve(), declare_stop(), declare_completions(), declare_watch(), declare_brain(), declare_demo());
  return table;
}

}  // namespace

std::vector<CommandSpec> command_specs() { return commands().specs(); }
std::vector<ArgSpec> persist_arg_specs() { return record_args(std::span(persist_fields())); }

Result<PersistArgs, ConvertError> persist_args_from_matches(const Matches& m) {
  return record_from_matches(std::span(persist_fields()), m);
}

Result<Command, ConvertError> command_from_matches(const Matches& parent) {
  return commands().from_matches(parent);
}

}  // namespace zelvane::cli

namespace zelvane {

ordered_json command_serialize(const Command& command) { return cli::commands().to_json(command); }

Result<Command, JsonError> command_deserialize(JsonReader& r) { return cli::commands().read_json(r); }

Result<Command, JsonError> command_from_json_text(std::string_view text) {
  return read_json_record<Command>(text, &command_deserialize);
}

std::string_view command_name(const Command& command) { return cli::commands().name(command); }
std::string_view command_word(const Command& command) { return cli::commands().word(command); }
bool command_is_store_operation(const Command& command) { return cli::commands().is_store_operation(command); }

}  // namespace zelvane
