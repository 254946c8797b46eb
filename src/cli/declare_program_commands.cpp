// The program's own subcommands of `zelvane`, mcp to demo: one declaration
// each, with its fields.
#include "cli/declare_command_rows.h"

namespace zelvane::cli {
namespace {

constexpr std::string_view kToolFormats[] = {"openai", "anthropic", "gemini"};
constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell", "elvish"};

}  // namespace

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
  return variant<command::Call>(
      "call", "Call", "Execute one tool call and print the result",
      {positional<&command::Call::tool>("tool", "TOOL")
           .required()
           .help("Tool name, for example `zelvane_put`"),
       positional<&command::Call::arguments>("arguments", "ARGUMENTS")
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

}  // namespace zelvane::cli
