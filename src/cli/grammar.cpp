// The grammar of the `zelvane` command as one table: every subcommand, its
// arguments, value names, defaults, possible values, hidden items and help
// texts. Built once per process on first use.
#include <utility>

#include "base/version.h"
#include "cli/command.h"
#include "cli/command_table.h"
#include "cli/default_texts.h"

namespace zelvane::cli {
namespace {

// Chainable builder for one argument.
class A {
 public:
  static A positional(std::string id, std::string value_name) {
    A a;
    a.s_.id = std::move(id);
    a.s_.value_name = std::move(value_name);
    return a;
  }
  static A option(std::string id, std::string long_name, std::string value_name) {
    A a;
    a.s_.id = std::move(id);
    a.s_.long_name = std::move(long_name);
    a.s_.value_name = std::move(value_name);
    return a;
  }
  static A flag(std::string id, std::string long_name) {
    A a;
    a.s_.id = std::move(id);
    a.s_.long_name = std::move(long_name);
    a.s_.kind = ValueKind::kFlag;
    return a;
  }
  A&& help(std::string h) && { s_.help = std::move(h); return std::move(*this); }
  A&& long_help(std::string h) && { s_.long_help = std::move(h); return std::move(*this); }
  A&& kind(ValueKind k) && { s_.kind = k; return std::move(*this); }
  A&& choices(std::vector<std::string> c) && {
    s_.kind = ValueKind::kChoice;
    s_.choices = std::move(c);
    return std::move(*this);
  }
  A&& def(std::string d) && {
    s_.default_value = std::move(d);
    s_.has_default = true;
    return std::move(*this);
  }
  A&& required() && { s_.required = true; return std::move(*this); }
  A&& repeatable() && { s_.repeatable = true; return std::move(*this); }
  A&& global() && { s_.global = true; return std::move(*this); }
  A&& hidden() && { s_.hidden = true; return std::move(*this); }
  A&& short_name(char c) && { s_.short_name = c; return std::move(*this); }
  A&& conflicts(std::vector<std::string> ids) && {
    s_.conflicts_with = std::move(ids);
    return std::move(*this);
  }
  A&& requires_(std::vector<std::string> ids) && {
    s_.requires_ = std::move(ids);
    return std::move(*this);
  }
  operator ArgSpec() && { return std::move(s_); }  // NOLINT: implicit on purpose

 private:
  ArgSpec s_;
};

CommandSpec sub(std::string name, std::string about, std::vector<ArgSpec> args,
                std::string long_about = {}) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.long_about = std::move(long_about);
  c.args = std::move(args);
  return c;
}

std::string paragraphs(std::initializer_list<const char*> ps) {
  std::string out;
  for (const char* p : ps) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

constexpr const char* kNamespaceHelp = "The project. Defaults to the one this directory belongs to";
constexpr const char* kAllowSecretHelp =
    "Write it even though it looks like a credential: the rule id the refusal named. Only for "
    "something that is not a secret";

std::vector<ArgSpec> persist_options() {
  return {
      A::option("fsync", "fsync", "FSYNC")
          .choices({"always", "interval", "never"})
          .def(PersistArgs{}.fsync)
          .help("When to flush the log to disk")
          .long_help(
              "When to flush the log to disk.\n\n`always` (the default) means an acknowledged "
              "change has reached the disk. `interval` batches flushes and risks the last "
              "window to a power cut. `never` risks everything since the last snapshot, and "
              "survives a process crash but not a machine one."),
      A::option("retention", "retention", "COMMITS")
          .kind(ValueKind::kU64)
          .def(default_value_text(DefaultValue::kPersistRetention))
          .help("How many commits per branch to keep before folding them into the snapshot. "
                "Time travel reaches back this far across a restart"),
      A::option("memory_budget", "memory-budget", "BYTES")
          .kind(ValueKind::kU64)
          .help("Approximate memory ceiling per branch, in bytes. Without one, nothing is ever "
                "evicted"),
      A::option("half_life", "half-life", "COMMITS")
          .kind(ValueKind::kF64)
          .def(default_value_text(DefaultValue::kPersistHalfLife))
          .help("How many commits it takes for an unread entry's eviction score to halve. Only "
                "meaningful alongside a memory budget"),
      A::option("idle_timeout", "idle-timeout", "SECONDS")
          .kind(ValueKind::kU64)
          .def(default_value_text(DefaultValue::kPersistIdle))
          .help("How long a daemon started for this session stays alive with nothing to do. "
                "Zero means never exit"),
  };
}

std::vector<ArgSpec> with_persist(std::vector<ArgSpec> own) {
  auto args = persist_options();
  for (auto& a : own) args.push_back(std::move(a));
  return args;
}

std::vector<CommandSpec> task_actions() {
  return {
      sub("add", "Add a task",
          {A::positional("title", "TITLE").required().help("What the task is, in a line"),
           A::option("id", "id", "ID").help("Its id. Leave it out for the next number"),
           A::option("detail", "detail", "DETAIL").help("Anything more it needs"),
           A::option("depends_on", "depends-on", "ID")
               .repeatable()
               .help("A task that must be done first; repeat for several"),
           A::option("accept", "accept", "COMMAND")
               .help("A command that exits 0 in the project when the task is done. It runs only "
                     "if the repository's plan file holds the same command"),
           A::option("timeout_seconds", "timeout", "SECONDS")
               .kind(ValueKind::kU64)
               .help("How long that command may take, in seconds (at most 3600)")}),
      sub("claim", "Claim a task, so nobody else starts it",
          {A::positional("id", "ID").required().help("The task's id"),
           A::option("lease", "lease", "LEASE")
               .kind(ValueKind::kU64)
               .def(default_value_text(DefaultValue::kTaskTimeout))
               .help("How long the claim lasts, in seconds")}),
      sub("renew", "Keep a claim alive",
          {A::positional("id", "ID").required().help("The task's id")}),
      sub("release", "Give a claimed task back, still open",
          {A::positional("id", "ID").required().help("The task's id")}),
      sub("done",
          "Mark a task done. A task with an acceptance command is done only when that command "
          "exits 0 here; if it fails the task is reopened and a lesson recorded",
          {A::positional("id", "ID").required().help("The task's id"),
           A::option("fork", "fork", "BRANCH")
               .help("For a maintenance task: the fork the work was done on, to be checked and "
                     "merged")}),
      sub("list", "List tasks",
          {A::option("status", "status", "STATUS")
               .choices({"ready", "blocked", "open", "claimed", "done", "unfinished", "all"})
               .def(task_action::List{}.status)
               .help("Which: ready, blocked, open, claimed, done, unfinished or all")}),
  };
}

std::vector<CommandSpec> plan_actions() {
  const char* plan_file_help =
      "The plan file. Defaults to zelvane-plan.toml at the top of the project";
  return {
      sub("write",
          "Put a plan file's tasks on the board, in one step. A task already there is replaced "
          "only while it is open and unclaimed",
          {A::positional("file", "FILE").help(plan_file_help)}),
      sub("check",
          "Check a plan file without writing anything: its shape, its ids, and that it has no "
          "cycle",
          {A::positional("file", "FILE").help(plan_file_help)}),
      sub("show",
          "Show the board as a plan: what is ready, what is blocked and by what, who holds "
          "what, and what is done",
          {}),
      sub("new", "Start a plan file from a template, to fill in and then write",
          {A::option("template", "template", "TEMPLATE")
               .required()
               .help("Which template; `zelvane plan templates` lists them"),
           A::positional("file", "FILE")
               .help("Where to write it. Defaults to zelvane-plan.toml at the top of the "
                     "project"),
           A::flag("force", "force").help("Replace a file that is already there")}),
      sub("templates",
          "List the templates `zelvane plan new` can start from: the built-in ones and any of "
          "your own in the data directory's `plans` folder",
          {}),
  };
}

std::vector<CommandSpec> autopilot_actions() {
  auto hook = sub("hook",
                  "What a client's hook runs, with the event as JSON on stdin. Prints nothing "
                  "and always exits 0; when Zelvane is not running it does nothing at all",
                  {A::option("client", "client", "ID")
                       .def(autopilot_action::Hook{}.client)
                       .help("The client whose hook this is, by registry id")});
  hook.hidden = true;
  return {
      sub("status",
          "What is in force for this repository: the file, each half, the check, which "
          "clients' hooks are installed, forks left open, memory branches whose git branch is "
          "gone, and what autopilot did lately",
          {}),
      sub("on", "Switch autopilot on again in an existing `zelvane-autopilot.toml`", {}),
      sub("off",
          "Switch autopilot off for this repository: one command, nothing removed. `zelvane "
          "init --project --autopilot --remove` uninstalls",
          {}),
      sub("rules", "The rules that make a shell command risky, with an example each", {}),
      sub("check",
          "Which rule, if any, a command matches, so nobody has to guess why memory was forked",
          {A::positional("command", "COMMAND").required().help("The command line to judge")}),
      std::move(hook),
  };
}

CommandSpec with_actions(CommandSpec c, std::vector<CommandSpec> actions) {
  c.subcommands = std::move(actions);
  c.subcommand_required = true;
  c.help_when_empty = true;
  return c;
}

// The 34 subcommands, in help order.
std::vector<CommandSpec> subcommands() {
  std::vector<CommandSpec> s;
  s.push_back(sub(
      "put", "Write a key",
      {A::positional("key", "KEY").required().help("The key to write"),
       A::positional("value", "VALUE")
           .required()
           .help("The value to store. Opaque bytes; JSON by convention"),
       A::option("importance", "importance", "IMPORTANCE")
           .kind(ValueKind::kF32)
           .help("Retention weight in [0, 1]"),
       A::option("embedding", "embedding", "EMBEDDING")
           .help("Comma-separated vector, e.g. `0.1,0.2,0.3`"),
       A::option("ttl_commits", "ttl-commits", "TTL_COMMITS")
           .kind(ValueKind::kU64)
           .help("Expire this entry after this many commits on its branch"),
       A::option("meta", "meta", "KEY=VALUE")
           .repeatable()
           .help("Metadata pair, repeatable: `--meta source=notes`"),
       A::option("sources", "source", "PATH")
           .repeatable()
           .help("A file this finding came from, relative to the project; repeat for several. "
                 "Makes the entry a fact that says when those files change"),
       A::option("allow_secret", "allow-secret", "RULE").help(kAllowSecretHelp)}));
  s.push_back(sub("get", "Read a key",
                  {A::positional("key", "KEY").required().help("The key to read")}));
  s.push_back(sub("del", "Remove a key",
                  {A::positional("key", "KEY").required().help("The key to remove")}));
  s.push_back(sub(
      "ls", "List keys, in ascending order",
      {A::positional("prefix", "PREFIX").def(command::Ls{}.prefix).help("Only keys starting with this prefix"),
       A::option("limit", "limit", "LIMIT")
           .kind(ValueKind::kCount)
           .help("Stop after this many keys"),
       A::flag("full", "full")
           .help("On a terminal, print every value whole rather than cut to the terminal's "
                 "width. Output to a pipe or a file is always whole")}));
  s.push_back(sub(
      "search", "Search by cosine similarity against a query vector",
      {A::positional("embedding", "EMBEDDING")
           .required()
           .help("Comma-separated query vector, e.g. `0.1,0.2,0.3`"),
       A::option("k", "k", "K")
           .kind(ValueKind::kCount)
           .def(default_value_text(DefaultValue::kCommandTen))
           .help("How many results to return"),
       A::option("prefix", "prefix", "PREFIX").help("Only consider keys starting with this prefix")}));
  s.push_back(sub(
      "fork", "Create a branch pointing at another branch, optionally at a past commit",
      {A::positional("name", "NAME").required().help("Name of the new branch"),
       A::option("from", "from", "FROM").help("Branch to fork from. Defaults to `--branch`"),
       A::option("at_seq", "at-seq", "AT_SEQ")
           .kind(ValueKind::kU64)
           .help("Fork from this sequence number instead of the head")},
      paragraphs({"Create a branch pointing at another branch, optionally at a past commit.",
                  "Fork before any risky or exploratory step: it costs the same whether the "
                  "branch holds ten keys or ten million."})));
  s.push_back(sub(
      "merge", "Merge one branch into another",
      {A::positional("source", "SOURCE").required().help("Branch to merge from"),
       A::option("target", "target", "TARGET")
           .help("Branch to merge into. Defaults to `--branch`"),
       A::option("policy", "policy", "POLICY")
           .choices({"fail", "ours", "theirs"})
           .def(command::Merge{}.policy)
           .help("What to do with keys both sides changed")}));
  s.push_back(sub(
      "discard", "Delete a branch and everything only it could reach",
      {A::positional("name", "NAME").required().help("Name of the branch to delete"),
       A::option("lesson", "lesson", "LESSON")
           .help("One line on what was learned, kept on the branch it was forked from after "
                 "everything else on this one is gone"),
       A::option("allow_secret", "allow-secret", "RULE").help(kAllowSecretHelp)}));
  s.push_back(sub(
      "find", "Find entries by words in their keys and values, best match first",
      {A::positional("text", "TEXT").required().help("The words to look for"),
       A::option("k", "k", "K")
           .kind(ValueKind::kCount)
           .def(default_value_text(DefaultValue::kCommandTenOther))
           .help("How many results, at most 50"),
       A::option("prefix", "prefix", "PREFIX").help("Only look at keys starting with this")}));
  s.push_back(with_actions(
      sub("task", "Share out work: add, claim, release and finish tasks",
          {A::option("namespace", "namespace", "NAME").global().help(kNamespaceHelp),
           A::option("allow_secret", "allow-secret", "RULE").global().help(kAllowSecretHelp)}),
      task_actions()));
  s.push_back(with_actions(
      sub("plan", "Plans: tasks with dependencies and acceptance commands, from a file",
          {A::option("namespace", "namespace", "NAME").global().help(kNamespaceHelp),
           A::option("allow_secret", "allow-secret", "RULE")
               .global()
               .help("Write it even though something in it looks like a credential: the rule "
                     "id the refusal named. Only for something that is not a secret")}),
      plan_actions()));
  s.push_back(sub(
      "facts",
      "List the facts in a project, and whether their source files have changed since each "
      "was written",
      {A::positional("prefix", "PREFIX")
           .help("Only keys starting with this. Defaults to the project's own"),
       A::option("namespace", "namespace", "NAME").help(kNamespaceHelp)}));
  s.push_back(sub(
      "maintain",
      "Maintenance tasks: whether Zelvane may add them to a project when its memory needs "
      "tidying",
      {A::positional("setting", "SETTING")
           .required()
           .choices({"on", "off", "status"})
           .help("on, off, or status"),
       A::option("namespace", "namespace", "NAME").help(kNamespaceHelp)}));
  s.push_back(sub(
      "flags",
      "Duplicates and contradictions in a project worth a look: decisions made differently on "
      "different branches, the same value under near-identical keys, facts from the same files "
      "that disagree. Zelvane never fixes these itself",
      {A::option("namespace", "namespace", "NAME").help(kNamespaceHelp)}));
  s.push_back(sub("lessons", "The lessons left by discarded attempts in a project, newest first",
                  {A::option("namespace", "namespace", "NAME").help(kNamespaceHelp)}));
  s.push_back(sub(
      "stats",
      "What Zelvane saved and served: briefings and their size, lessons, facts found fresh or "
      "stale, claims. Bytes and approximate tokens only",
      {A::option("project", "project", "NAME").help("Only this project")}));
  s.push_back(sub("branches", "List branches", {}));
  s.push_back(sub(
      "log", "Show a branch's history, newest first",
      {A::option("limit", "limit", "LIMIT")
           .kind(ValueKind::kCount)
           .help("Stop after this many commits"),
       A::flag("graph", "graph")
           .help("Draw every branch as a tree: forks, merges and discarded attempts, newest "
                 "first")}));
  s.push_back(sub(
      "at", "Read a branch as it was after a past commit",
      {A::positional("seq", "SEQ")
           .required()
           .kind(ValueKind::kU64)
           .help("The sequence number to read at. 0 is the empty genesis state"),
       A::option("key", "key", "KEY").help("Read one key instead of listing"),
       A::option("prefix", "prefix", "PREFIX").help("Only list keys starting with this prefix"),
       A::flag("full", "full")
           .help("On a terminal, print every listed value whole rather than cut to the "
                 "terminal's width. Output to a pipe or a file is always whole")}));
  s.push_back(sub("diff", "Show key-level differences between two branches or commit ids",
                  {A::positional("a", "A").required().help("The left side"),
                   A::positional("b", "B").required().help("The right side")}));
  s.push_back(sub(
      "run", "Run a batch of commands against one in-memory database",
      {A::positional("script", "SCRIPT")
           .required()
           .help("Script file to run, or `-` to read standard input")},
      paragraphs({"Run a batch of commands against one in-memory database.",
                  "Each line is a subcommand exactly as it would be typed, `#` starts a "
                  "comment, and blank lines are ignored. Against an in-memory database this is "
                  "the way to run more than one operation against the same state."})));
  s.push_back(sub(
      "mcp", "Serve the MCP tools over stdio",
      with_persist({A::option("namespace", "namespace", "NAME")
                        .help("The project namespace this session works in. Defaults to "
                              "ZELVANE_NAMESPACE, else the repository's top-level directory "
                              "name, else the working directory's name. Lowercase letters, "
                              "digits, `.`, `_` and `-`")}),
      paragraphs({"Serve the MCP tools over stdio.",
                  "This is what an MCP client runs. State is kept in the data directory and "
                  "survives restarts, unless `--ephemeral` says otherwise."})));
  s.push_back(sub(
      "tools", "Print the tool definitions in a vendor's function-calling format",
      {A::option("format", "format", "FORMAT")
           .required()
           .choices({"openai", "anthropic", "gemini"})
           .help("Which vendor's format to print")},
      paragraphs({"Print the tool definitions in a vendor's function-calling format.",
                  "For models that do not speak MCP at all. Pair it with `zelvane call`."})));
  s.push_back(sub(
      "call", "Execute one tool call and print the result",
      {A::positional("tool", "TOOL").required().help("Tool name, for example `zelvane_put`"),
       A::positional("arguments", "ARGUMENTS")
           .def(command::Call{}.arguments)
           .help("Arguments as a JSON object. Defaults to `{}`")},
      paragraphs({"Execute one tool call and print the result.",
                  "Single-shot, like the other one-off subcommands: the database is created "
                  "for this call and discarded after it. Since durability, use `zelvane run` to "
                  "put several operations on one state."})));
  s.push_back(sub(
      "init", "Register the MCP server with the MCP clients installed here",
      {A::flag("dry_run", "dry-run")
           .help("Print what would change without running or writing anything"),
       A::option("client", "client", "ID")
           .repeatable()
           .help("Only configure this client, by registry id. Repeat for several"),
       A::option("scope", "scope", "SCOPE")
           .choices({"user", "project"})
           .def(command::Init{}.scope)
           .help("Register for this user everywhere, or only for this project"),
       A::flag("project", "project")
           .conflicts({"scope"})
           .help("Instead of registering, write Zelvane's instruction block into the "
                 "instruction files of this repository's clients. Run inside a repository. "
                 "Only the block is ever touched"),
       A::flag("all", "all")
           .conflicts({"client"})
           .requires_({"project"})
           .help("With --project: every client in the registry, installed or not, for a "
                 "repository shared by people using different tools"),
       A::flag("remove", "remove")
           .requires_({"project"})
           .help("With --project: take the block out again, and nothing else"),
       A::flag("autopilot", "autopilot")
           .requires_({"project"})
           .help("With --project: switch autopilot on for this repository. Writes "
                 "`zelvane-autopilot.toml`, so memory follows the git branch, and installs the "
                 "hooks of the clients whose hook system is verified, so memory is forked "
                 "before a risky step. With --remove, takes both out again. `zelvane autopilot "
                 "status` reports what is on")},
      paragraphs({"Register the MCP server with the MCP clients installed here.",
                  "Prefers each client's own `mcp add` command, and falls back to editing its "
                  "config file — changing only the Zelvane entry, and keeping a timestamped "
                  "backup. Re-running changes nothing."})));
  s.push_back(with_actions(
      sub("autopilot",
          "Autopilot: memory that follows the git branch and forks itself before a risky step, "
          "per repository. Off until `zelvane init --project --autopilot` switches it on",
          {}),
      autopilot_actions()));
  s.push_back(sub(
      "doctor",
      "Report version, paths, the daemon, the policy in force and which clients know about "
      "Zelvane. Short by default; `--verbose` has it all",
      {A::flag("verbose", "verbose")
           .help("The full report: how each client was asked, every config path, where each "
                 "registry entry was verified, and the persistence note")}));
  auto crash = sub(
      "crash-writer", "Commit in a loop until killed, for the crash-recovery tests",
      with_persist({A::option("progress", "progress", "PATH")
                        .required()
                        .help("Where to append the id of every commit that is durable"),
                    A::option("limit", "limit", "LIMIT")
                        .kind(ValueKind::kU64)
                        .def(default_value_text(DefaultValue::kCommandHundredThousand))
                        .help("Stop after this many commits, in case nothing kills it")}),
      paragraphs({"Commit in a loop until killed, for the crash-recovery tests.",
                  "Hidden because it is a test fixture, not a feature: it exists so the crash "
                  "tests can kill a real process mid-write rather than simulate one."}));
  crash.hidden = true;
  s.push_back(std::move(crash));
  s.push_back(sub(
      "serve", "Run the shared daemon that several clients can use at once",
      with_persist(
          {A::option("port", "port", "PORT")
               .kind(ValueKind::kPort)
               .def(default_value_text(DefaultValue::kCommandZero))
               .help("Port to listen on, on 127.0.0.1 only. Zero lets the system choose")
               .long_help("Port to listen on, on 127.0.0.1 only. Zero lets the system "
                          "choose.\n\nThe chosen port goes in the endpoint file, so clients "
                          "find it without being told."),
           A::option("session_timeout", "session-timeout", "SECONDS")
               .kind(ValueKind::kU64)
               .def(default_value_text(DefaultValue::kCommandHalfHour))
               .hidden()
               .help("Forget a client session after this many seconds without a request. For "
                     "tests; the default suits everything else")}),
      paragraphs({"Run the shared daemon that several clients can use at once.",
                  "Started for you when a client needs one, so there is rarely a reason to run "
                  "it by hand. Binds loopback only and needs the token from its own endpoint "
                  "file, so nothing off this machine can reach it."})));
  s.push_back(sub(
      "stop", "Stop the daemon for a data directory, gracefully", {},
      paragraphs({"Stop the daemon for a data directory, gracefully.",
                  "It flushes, releases the directory and removes its endpoint file. Use this "
                  "before upgrading, so the new version starts its own daemon rather than "
                  "refusing to talk to the old one."})));
  s.push_back(sub(
      "completions", "Print a completion script for a shell, to source or install",
      {A::positional("shell", "SHELL")
           .required()
           .choices({"bash", "zsh", "fish", "powershell", "elvish"})
           .help("The shell: bash, zsh, fish, powershell or elvish")},
      paragraphs({"Print a completion script for a shell, to source or install.",
                  "For example `zelvane completions bash > "
                  "~/.local/share/bash-completion/completions/zelvane`, `zelvane completions "
                  "zsh > \"${fpath[1]}/_zelvane\"`, `zelvane completions fish > "
                  "~/.config/fish/completions/zelvane.fish`, or in PowerShell `zelvane "
                  "completions powershell | Out-String | Invoke-Expression`."})));
  s.push_back(sub(
      "watch",
      "Show what the daemon is doing as it happens: which client did what, to which key or "
      "branch, including handoffs and resumes",
      {A::option("count", "count", "N")
           .kind(ValueKind::kCount)
           .help("Stop after this many events")},
      paragraphs({"Show what the daemon is doing as it happens: which client did what, to "
                  "which key or branch, including handoffs and resumes.",
                  "Runs until interrupted, waiting for a daemon if none is running. `--json` "
                  "prints one JSON object per line."})));
  s.push_back(sub(
      "brain",
      "Open the Brain: a read-only page, served by the daemon on this machine only, that shows "
      "the memory graph and what the engine did with it. Starts the daemon if none is running",
      {A::flag("no_open", "no-open").help("Print the address and do not open a browser")},
      paragraphs({"Open the Brain: a read-only page, served by the daemon on this machine only, "
                  "that shows the memory graph and what the engine did with it. Starts the "
                  "daemon if none is running.",
                  "The address it prints carries the daemon's read token after the `#`, so the "
                  "page can read and nothing more. The token dies with the daemon; run this "
                  "again for a fresh link."})));
  s.push_back(sub(
      "demo",
      "Play a scripted session on a throwaway store, with the Brain open on it: two scripted "
      "clients store, plan, fork, discard, hand off and resume, and the page shows it all "
      "moving. Nothing is spent, no AI tool is needed, and your own memory is never touched; "
      "the store is removed when the demo ends",
      {A::flag("no_open", "no-open").help("Print the page's address and do not open a browser"),
       A::flag("fast", "fast").help("No pauses between steps"),
       A::flag("exit", "exit").help("Stop when the script ends, rather than waiting for Ctrl+C"),
       A::option("agents", "agents", "A,B")
           .help("The two clients to stand in for, comma separated. Defaults to the first two "
                 "in the client registry")}));
  return s;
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
  root.args = {
      A::option("branch", "branch", "BRANCH")
          .short_name('b')
          .global()
          .def(GlobalArgs{}.branch)
          .help("Branch to operate on"),
      A::flag("json", "json")
          .global()
          .help("Print machine-readable JSON instead of text. Never coloured"),
      A::option("color", "color", "WHEN")
          .global()
          .choices({"auto", "always", "never"})
          .def(GlobalArgs{}.color)
          .help("When to use colour: `auto` for a terminal that wants it, `always` even when "
                "piped, in CI or with NO_COLOR set, `never`. `--json` and `zelvane mcp` are "
                "never coloured"),
      A::flag("ephemeral", "ephemeral")
          .global()
          .help("Keep nothing and share nothing: work on a fresh in-memory database, with no "
                "daemon and no data directory. Without it, `put`, `get` and the other "
                "operations work on the shared store through the daemon, starting it if need "
                "be"),
      A::option("data_dir", "data-dir", "PATH")
          .global()
          .help("Where the data is kept. Defaults to a per-user directory, or to `./.zelvane` "
                "if that directory already exists"),
  };
  root.subcommands = subcommands();
  return root;
}

CommandSpec build_script_root() {
  CommandSpec root;
  root.name = "";
  root.about = "One line of a batch script: a subcommand with no program name in front";
  root.subcommand_required = true;
  root.help_when_empty = true;
  root.first_word_is_argument = true;
  root.args = {A::option("branch", "branch", "BRANCH")
                   .short_name('b')
                   .global()
                   .help("Branch to operate on")};
  root.subcommands = subcommands();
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

}  // namespace zelvane::cli
