// Matched values -> Command. See convert.h.
#include "cli/convert.h"

#include <cstdlib>

#include "cli/values.h"

namespace zelvane::cli {
namespace {

// `field` is the id used in the matches, such as "data_dir", and goes into the message as it
// stands.
ConvertError missing(std::string_view field) {
  return {ParseErrorKind::kMissingRequiredArgument,
          "the following required argument was not provided: " + std::string(field)};
}
// Shared by the readers that need a nested level: they return it when `sub` is empty, before they
// dereference it.
ConvertError no_subcommand() {
  return {ParseErrorKind::kMissingSubcommand,
          "a subcommand is required but one was not provided"};
}
// Returned at the end of each chain of name tests, so a subcommand added to the grammar also needs
// a branch here to be usable.
ConvertError unknown_subcommand(std::string_view name) {
  return {ParseErrorKind::kInvalidSubcommand,
          "the subcommand '" + std::string(name) + "' wasn't recognized"};
}

// A value of the wrong type in the matches cannot come from the grammar;
// treat it as a broken invariant.
[[noreturn]] void broken_invariant() { std::abort(); }

// Typed readers of one level's matches.
class Reader {
 public:
  // Keeps a reference and no copy, so the matches must outlive the reader. In this file each
  // reader lives within one function call, on matches passed in by the caller.
  explicit Reader(const Matches& m) : m_(m) {}

  // The last value wins when an id has several. An id that is absent and one with an empty list
  // both count as missing; an empty string in the list is a value.
  Result<std::string, ConvertError> text(std::string_view id) const {
    const auto* v = m_.get(id);
    if (!v || v->empty()) return Err(missing(id));
    return v->back();
  }
  // Picks the value as text() does, but absence is a normal result here and not an error.
  std::optional<std::string> opt_text(std::string_view id) const {
    const auto* v = m_.get(id);
    if (!v || v->empty()) return std::nullopt;
    return v->back();
  }
  // Returns a copy of all the values in stored order. Absence gives an empty list, so callers
  // cannot tell it from an option given no values.
  std::vector<std::string> list(std::string_view id) const {
    const auto* v = m_.get(id);
    return v ? *v : std::vector<std::string>{};
  }
  // Just the exact text "true" counts as true. An absent id is an error and not false, so the
  // matches must hold a value such as "false" for flags the user did not type.
  Result<bool, ConvertError> flag(std::string_view id) const {
    const auto* v = m_.get(id);
    if (!v || v->empty()) return Err(missing(id));
    return v->back() == "true";
  }
  // The two failures differ: a missing value comes back as an error, while text that is no number
  // aborts in number().
  Result<uint64_t, ConvertError> u64(std::string_view id) const {
    auto t = text(id);
    if (!t.ok()) return Err(std::move(t).error());
    return number(*t);
  }
  // As u64(), with the abort written out here because no other reader needs this type.
  Result<double, ConvertError> f64(std::string_view id) const {
    auto t = text(id);
    if (!t.ok()) return Err(std::move(t).error());
    auto r = parse_f64_value(*t);
    if (!r.ok()) broken_invariant();
    return *r;
  }
  // Absence gives nullopt, but a value that is present must parse: bad text aborts and is not
  // turned into nullopt.
  std::optional<uint64_t> opt_u64(std::string_view id) const {
    auto t = opt_text(id);
    if (!t) return std::nullopt;
    return number(*t);
  }

  // Shared by u64() and opt_u64(). The text should have been checked when the line was parsed, so
  // a failure here means that grammar and conversion disagree.
  static uint64_t number(const std::string& t) {
    auto r = parse_u64_value(t);
    if (!r.ok()) broken_invariant();
    return *r;
  }

 private:
  const Matches& m_;
};

// Evaluates `expr` once and assigns on success; on failure it returns the error from the enclosing
// function, which must itself return a Result with a ConvertError. The do/while makes it one
// statement, so it needs its semicolon and can stand under an `if`.
#define CLI_TRY_ASSIGN(lhs, expr)                          \
  do {                                                     \
    auto cli_r_ = (expr);                                  \
    if (!cli_r_.ok()) return Err(std::move(cli_r_).error()); \
    lhs = std::move(cli_r_).value();                       \
  } while (0)

}  // namespace

// Reads from the level of the command itself. `mcp`, `serve` and `crash-writer` call it with their
// own matches, so each of these must define the same ids. Except for memory_budget, an absent one
// makes the whole command fail.
Result<PersistArgs, ConvertError> persist_args_from_matches(const Matches& m) {
  Reader r(m);
  PersistArgs p;
  CLI_TRY_ASSIGN(p.fsync, r.text("fsync"));
  CLI_TRY_ASSIGN(p.retention, r.u64("retention"));
  p.memory_budget = r.opt_u64("memory_budget");
  CLI_TRY_ASSIGN(p.half_life, r.f64("half_life"));
  CLI_TRY_ASSIGN(p.idle_timeout, r.u64("idle_timeout"));
  return p;
}

// Expects the top level and does not look at `sub`, so it works whichever command was chosen.
Result<GlobalArgs, ConvertError> global_args_from_matches(const Matches& root) {
  Reader r(root);
  GlobalArgs g;
  CLI_TRY_ASSIGN(g.branch, r.text("branch"));
  CLI_TRY_ASSIGN(g.json, r.flag("json"));
  CLI_TRY_ASSIGN(g.color, r.text("color"));
  CLI_TRY_ASSIGN(g.ephemeral, r.flag("ephemeral"));
  // The one global that may be absent; the four above must have a value in the matches, from the
  // line or from elsewhere.
  g.data_dir = r.opt_text("data_dir");
  return g;
}

// `task` is the level of the `task` command, one above the action: for `task add` its sub_name is
// "add", and title, id and the rest are read from *task.sub.
Result<TaskAction, ConvertError> task_action_from_matches(const Matches& task) {
  // Must come before the reader below is built, which dereferences `sub`.
  if (!task.sub) return Err(no_subcommand());
  const std::string& name = task.sub_name;
  Reader r(*task.sub);
  if (name == "add") {
    task_action::Add a;
    CLI_TRY_ASSIGN(a.title, r.text("title"));
    // Without a value the id stays empty in the action; the other actions that take an id treat
    // its absence as an error.
    a.id = r.opt_text("id");
    a.detail = r.opt_text("detail");
    // May be given several times; with none, the list is empty and no error results.
    a.depends_on = r.list("depends_on");
    a.accept = r.opt_text("accept");
    a.timeout_seconds = r.opt_u64("timeout_seconds");
    return TaskAction(std::move(a));
  }
  if (name == "claim") {
    task_action::Claim a;
    CLI_TRY_ASSIGN(a.id, r.text("id"));
    // `lease` is read as required, so without a value in the matches the claim fails here.
    CLI_TRY_ASSIGN(a.lease, r.u64("lease"));
    return TaskAction(std::move(a));
  }
  if (name == "renew") {
    task_action::Renew a;
    CLI_TRY_ASSIGN(a.id, r.text("id"));
    return TaskAction(std::move(a));
  }
  if (name == "release") {
    task_action::Release a;
    CLI_TRY_ASSIGN(a.id, r.text("id"));
    return TaskAction(std::move(a));
  }
  if (name == "done") {
    task_action::Done a;
    CLI_TRY_ASSIGN(a.id, r.text("id"));
    a.fork = r.opt_text("fork");
    return TaskAction(std::move(a));
  }
  if (name == "list") {
    task_action::List a;
    CLI_TRY_ASSIGN(a.status, r.text("status"));
    return TaskAction(std::move(a));
  }
  return Err(unknown_subcommand(name));
}

// Same shape as task_action_from_matches: the action's name and fields come from the level below
// `plan`.
Result<PlanAction, ConvertError> plan_action_from_matches(const Matches& plan) {
  if (!plan.sub) return Err(no_subcommand());
  const std::string& name = plan.sub_name;
  Reader r(*plan.sub);
  // Of the three members just the file comes from the matches; the other two are initialized from
  // empty braces.
  if (name == "write") return PlanAction(plan_action::Write{r.opt_text("file"), {}, {}});
  if (name == "check") return PlanAction(plan_action::Check{r.opt_text("file")});
  if (name == "show") return PlanAction(plan_action::Show{});
  if (name == "new") {
    plan_action::New a;
    // `template` is a C++ keyword, hence the underscore in the member while the id has none.
    // namespace_ is spelled so for the same reason.
    CLI_TRY_ASSIGN(a.template_, r.text("template"));
    a.file = r.opt_text("file");
    CLI_TRY_ASSIGN(a.force, r.flag("force"));
    return PlanAction(std::move(a));
  }
  if (name == "templates") return PlanAction(plan_action::Templates{});
  return Err(unknown_subcommand(name));
}

// Four of the six actions have no fields and are built directly; for them any values in the level
// are not read.
Result<AutopilotAction, ConvertError> autopilot_action_from_matches(const Matches& autopilot) {
  if (!autopilot.sub) return Err(no_subcommand());
  const std::string& name = autopilot.sub_name;
  Reader r(*autopilot.sub);
  if (name == "status") return AutopilotAction(autopilot_action::Status{});
  if (name == "on") return AutopilotAction(autopilot_action::On{});
  if (name == "off") return AutopilotAction(autopilot_action::Off{});
  if (name == "rules") return AutopilotAction(autopilot_action::Rules{});
  if (name == "check") {
    autopilot_action::Check a;
    CLI_TRY_ASSIGN(a.command, r.text("command"));
    return AutopilotAction(std::move(a));
  }
  if (name == "hook") {
    autopilot_action::Hook a;
    CLI_TRY_ASSIGN(a.client, r.text("client"));
    return AutopilotAction(std::move(a));
  }
  return Err(unknown_subcommand(name));
}

// `parent` is the level that holds the chosen command, and `m` is the command's own level, from
// which its fields are read. Every branch returns, and the names differ from each other, so their
// order has no effect on the result.
Result<Command, ConvertError> command_from_matches(const Matches& parent) {
  if (!parent.sub) return Err(no_subcommand());
  const std::string& name = parent.sub_name;
  const Matches& m = *parent.sub;
  Reader r(m);
  using namespace command;
  if (name == "put") {
    Put c;
    CLI_TRY_ASSIGN(c.key, r.text("key"));
    CLI_TRY_ASSIGN(c.value, r.text("value"));
    // Reader has no method for this type, so the value is parsed here under the same rule: absence
    // leaves the member at its initial value, and text that does not parse aborts.
    if (auto t = r.opt_text("importance")) {
      auto f = parse_f32_value(*t);
      if (!f.ok()) broken_invariant();
      c.importance = *f;
    }
    c.embedding = r.opt_text("embedding");
    c.ttl_commits = r.opt_u64("ttl_commits");
    // Both lists keep every value given, while the single-value readers take the last one.
    c.meta = r.list("meta");
    c.sources = r.list("sources");
    c.allow_secret = r.opt_text("allow_secret");
    return Command(std::move(c));
  }
  if (name == "get") {
    Get c;
    CLI_TRY_ASSIGN(c.key, r.text("key"));
    return Command(std::move(c));
  }
  if (name == "del") {
    Del c;
    CLI_TRY_ASSIGN(c.key, r.text("key"));
    return Command(std::move(c));
  }
  if (name == "ls") {
    Ls c;
    CLI_TRY_ASSIGN(c.prefix, r.text("prefix"));
    // Optional here and in `log`, but required by `crash-writer`, although the id is the same.
    c.limit = r.opt_u64("limit");
    CLI_TRY_ASSIGN(c.full, r.flag("full"));
    return Command(std::move(c));
  }
  if (name == "search") {
    Search c;
    CLI_TRY_ASSIGN(c.embedding, r.text("embedding"));
    // A missing `k` is an error here, so a default for it has to be in the matches already.
    CLI_TRY_ASSIGN(c.k, r.u64("k"));
    c.prefix = r.opt_text("prefix");
    return Command(std::move(c));
  }
  if (name == "fork") {
    Fork c;
    CLI_TRY_ASSIGN(c.name, r.text("name"));
    c.from = r.opt_text("from");
    c.at_seq = r.opt_u64("at_seq");
    return Command(std::move(c));
  }
  if (name == "merge") {
    Merge c;
    CLI_TRY_ASSIGN(c.source, r.text("source"));
    c.target = r.opt_text("target");
    CLI_TRY_ASSIGN(c.policy, r.text("policy"));
    return Command(std::move(c));
  }
  if (name == "discard") {
    Discard c;
    CLI_TRY_ASSIGN(c.name, r.text("name"));
    c.lesson = r.opt_text("lesson");
    c.allow_secret = r.opt_text("allow_secret");
    return Command(std::move(c));
  }
  if (name == "find") {
    Find c;
    CLI_TRY_ASSIGN(c.text, r.text("text"));
    CLI_TRY_ASSIGN(c.k, r.u64("k"));
    c.prefix = r.opt_text("prefix");
    return Command(std::move(c));
  }
  if (name == "task") {
    Task c;
    // The whole level is passed on, because the action is in its `sub`. The namespace and
    // allow_secret are read from `task` itself, not from the action's level.
    CLI_TRY_ASSIGN(c.action, task_action_from_matches(m));
    c.namespace_ = r.opt_text("namespace");
    c.allow_secret = r.opt_text("allow_secret");
    return Command(std::move(c));
  }
  if (name == "plan") {
    Plan c;
    // Split between two levels as for `task`: the action from m.sub, the two options from `m`.
    CLI_TRY_ASSIGN(c.action, plan_action_from_matches(m));
    c.namespace_ = r.opt_text("namespace");
    c.allow_secret = r.opt_text("allow_secret");
    return Command(std::move(c));
  }
  // Filled by position: prefix first, then namespace. Both are optional texts, so a swap would
  // still compile and give wrong results without a message.
  if (name == "facts") return Command(Facts{r.opt_text("prefix"), r.opt_text("namespace")});
  if (name == "maintain") {
    Maintain c;
    CLI_TRY_ASSIGN(c.setting, r.text("setting"));
    c.namespace_ = r.opt_text("namespace");
    return Command(std::move(c));
  }
  if (name == "flags") return Command(Flags{r.opt_text("namespace")});
  if (name == "lessons") return Command(Lessons{r.opt_text("namespace")});
  if (name == "stats") return Command(Stats{r.opt_text("project")});
  if (name == "branches") return Command(Branches{});
  if (name == "log") {
    Log c;
    c.limit = r.opt_u64("limit");
    CLI_TRY_ASSIGN(c.graph, r.flag("graph"));
    return Command(std::move(c));
  }
  if (name == "at") {
    At c;
    // The sequence number is required; key and prefix are independent and may both be absent. No
    // check on their combination is made here.
    CLI_TRY_ASSIGN(c.seq, r.u64("seq"));
    c.key = r.opt_text("key");
    c.prefix = r.opt_text("prefix");
    CLI_TRY_ASSIGN(c.full, r.flag("full"));
    return Command(std::move(c));
  }
  if (name == "diff") {
    Diff c;
    CLI_TRY_ASSIGN(c.a, r.text("a"));
    CLI_TRY_ASSIGN(c.b, r.text("b"));
    return Command(std::move(c));
  }
  if (name == "run") {
    Run c;
    CLI_TRY_ASSIGN(c.script, r.text("script"));
    return Command(std::move(c));
  }
  if (name == "mcp") {
    Mcp c;
    // The persistence options sit on the same level as `mcp`, so `m` is passed and not a nested
    // level.
    CLI_TRY_ASSIGN(c.persist, persist_args_from_matches(m));
    c.namespace_ = r.opt_text("namespace");
    return Command(std::move(c));
  }
  if (name == "tools") {
    Tools c;
    CLI_TRY_ASSIGN(c.format, r.text("format"));
    return Command(std::move(c));
  }
  if (name == "call") {
    Call c;
    CLI_TRY_ASSIGN(c.tool, r.text("tool"));
    CLI_TRY_ASSIGN(c.arguments, r.text("arguments"));
    return Command(std::move(c));
  }
  if (name == "init") {
    Init c;
    CLI_TRY_ASSIGN(c.dry_run, r.flag("dry_run"));
    // A list here, while `autopilot hook` reads a single required client under the same id.
    c.client = r.list("client");
    CLI_TRY_ASSIGN(c.scope, r.text("scope"));
    CLI_TRY_ASSIGN(c.project, r.flag("project"));
    CLI_TRY_ASSIGN(c.all, r.flag("all"));
    CLI_TRY_ASSIGN(c.remove, r.flag("remove"));
    CLI_TRY_ASSIGN(c.autopilot, r.flag("autopilot"));
    return Command(std::move(c));
  }
  if (name == "autopilot") {
    Autopilot c;
    // An error from the nested action is returned unchanged, so the user sees "a subcommand is
    // required" for a bare `autopilot` as well.
    CLI_TRY_ASSIGN(c.action, autopilot_action_from_matches(m));
    return Command(std::move(c));
  }
  if (name == "doctor") {
    Doctor c;
    CLI_TRY_ASSIGN(c.verbose, r.flag("verbose"));
    return Command(std::move(c));
  }
  // The command name has a hyphen, whereas the ids in this file use underscores, as in "dry_run".
  if (name == "crash-writer") {
    CrashWriter c;
    CLI_TRY_ASSIGN(c.persist, persist_args_from_matches(m));
    CLI_TRY_ASSIGN(c.progress, r.text("progress"));
    CLI_TRY_ASSIGN(c.limit, r.u64("limit"));
    return Command(std::move(c));
  }
  if (name == "serve") {
    Serve c;
    CLI_TRY_ASSIGN(c.persist, persist_args_from_matches(m));
    // Read as text and given to the port's own parser, not to u64(). A missing port is returned as
    // an error, and one that does not parse aborts.
    std::string port;
    CLI_TRY_ASSIGN(port, r.text("port"));
    auto p = parse_port_value(port);
    if (!p.ok()) broken_invariant();
    c.port = *p;
    CLI_TRY_ASSIGN(c.session_timeout, r.u64("session_timeout"));
    return Command(std::move(c));
  }
  if (name == "stop") return Command(Stop{});
  if (name == "completions") {
    Completions c;
    // The shell stays a plain name here and is not turned into a Shell value.
    CLI_TRY_ASSIGN(c.shell, r.text("shell"));
    return Command(std::move(c));
  }
  if (name == "watch") return Command(Watch{r.opt_u64("count")});
  if (name == "brain") {
    Brain c;
    CLI_TRY_ASSIGN(c.no_open, r.flag("no_open"));
    return Command(std::move(c));
  }
  if (name == "demo") {
    Demo c;
    CLI_TRY_ASSIGN(c.no_open, r.flag("no_open"));
    CLI_TRY_ASSIGN(c.fast, r.flag("fast"));
    CLI_TRY_ASSIGN(c.exit, r.flag("exit"));
    // Kept as text and optional, so its content is not checked during conversion.
    c.agents = r.opt_text("agents");
    return Command(std::move(c));
  }
  // Reached when no branch matched. The message names the word as it stands in sub_name.
  return Err(unknown_subcommand(name));
}

}  // namespace zelvane::cli
