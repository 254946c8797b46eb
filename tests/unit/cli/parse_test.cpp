// The `zelvane` command line: parsed commands, and the exact error, stream
// and status of what the parser refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/version.h"
#include "cli/parse.h"

namespace zelvane::cli {
namespace {

std::vector<std::string> argv_of(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/zelvane");
  return args;
}

Cli parse_ok(std::vector<std::string> args) {
  auto argv = argv_of(std::move(args));
  auto r = parse_cli_args(argv);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().rendered);
  if (!r.ok()) return Cli{GlobalArgs{}, command::Branches{}};
  return std::move(r).value();
}

ParseError parse_err(std::vector<std::string> args) {
  auto argv = argv_of(std::move(args));
  auto r = parse_cli_args(argv);
  EXPECT_FALSE(r.ok());
  if (r.ok()) return ParseError{};
  return std::move(r).error();
}

struct OkCase {
  std::vector<std::string> args;
  Cli expected;
};

GlobalArgs globals(std::string branch = "main", bool json = false) {
  GlobalArgs g;
  g.branch = std::move(branch);
  g.json = json;
  return g;
}

TEST(ParseCli, ParsedCommands) {
  using namespace command;
  PersistArgs serve_defaults;
  PersistArgs mcp_eph;
  mcp_eph.ephemeral = false;  // the dispatcher fills it from the global option
  std::vector<OkCase> cases = {
      {{"put", "k", "v", "--json"}, {globals("main", true), Put{"k", "v"}}},
      {{"--json", "put", "k", "v"}, {globals("main", true), Put{"k", "v"}}},
      {{"-b", "work", "get", "k"}, {globals("work"), Get{"k"}}},
      {{"get", "k", "--branch", "work"}, {globals("work"), Get{"k"}}},
      {{"get", "k", "--branch=work"}, {globals("work"), Get{"k"}}},
      {{"get", "-bwork", "k"}, {globals("work"), Get{"k"}}},
      {{"ls"}, {globals(), Ls{"", std::nullopt, false}}},
      {{"ls", "a:", "--limit", "+5", "--full"}, {globals(), Ls{"a:", 5, true}}},
      {{"search", "0.1,0.2"}, {globals(), Search{"0.1,0.2", 10, std::nullopt}}},
      {{"search", "0.1", "--k", "3"}, {globals(), Search{"0.1", 3, std::nullopt}}},
      {{"find", "x", "--k", "500"}, {globals(), Find{"x", 500, std::nullopt}}},
      {{"at", "0"}, {globals(), At{0, std::nullopt, std::nullopt, false}}},
      {{"at", "010", "--key", "k", "--prefix", "p"}, {globals(), At{10, "k", "p", false}}},
      {{"merge", "f", "--policy", "ours"}, {globals(), Merge{"f", std::nullopt, "ours"}}},
      {{"fork", "f", "--from", "a", "--at-seq", "7"}, {globals(), Fork{"f", "a", 7}}},
      {{"call", "zelvane_put"}, {globals(), command::Call{"zelvane_put", "{}"}}},
      {{"run", "-"}, {globals(), command::Run{"-"}}},
      {{"facts"}, {globals(), Facts{std::nullopt, std::nullopt}}},
      {{"maintain", "status"}, {globals(), Maintain{"status", std::nullopt}}},
      {{"branches"}, {globals(), Branches{}}},
      {{"stop"}, {globals(), Stop{}}},
      {{"watch"}, {globals(), Watch{std::nullopt}}},
      {{"demo", "--agents", "a,b", "--fast"}, {globals(), Demo{false, true, false, "a,b"}}},
      {{"completions", "powershell"}, {globals(), Completions{"powershell"}}},
      {{"serve"}, {globals(), Serve{serve_defaults, 0, 1800}}},
      {{"serve", "--port", "65535", "--session-timeout", "5"},
       {globals(), Serve{serve_defaults, 65535, 5}}},
      {{"crash-writer", "--progress", "p"}, {globals(), CrashWriter{serve_defaults, "p", 100000}}},
      {{"init", "--project"}, {globals(), Init{false, {}, "user", true, false, false, false}}},
      {{"init", "--all", "--project"}, {globals(), Init{false, {}, "user", true, true, false, false}}},
      {{"init", "--remove", "--autopilot", "--project"},
       {globals(), Init{false, {}, "user", true, false, true, true}}},
      {{"init", "--client", "a", "--client", "b", "--scope", "project"},
       {globals(), Init{false, {"a", "b"}, "project", false, false, false, false}}},
      {{"init", "--client", "a", "--project", "--dry-run"},
       {globals(), Init{true, {"a"}, "user", true, false, false, false}}},
      {{"task", "claim", "7"}, {globals(), Task{task_action::Claim{"7", 300}}}},
      {{"task", "list"}, {globals(), Task{task_action::List{"unfinished"}}}},
      {{"task", "list", "--status", "all"}, {globals(), Task{task_action::List{"all"}}}},
      {{"task", "add", "Fix the build", "--depends-on", "1", "--depends-on", "2"},
       {globals(), Task{task_action::Add{"Fix the build", {}, {}, {"1", "2"}, {}, {}}}}},
      {{"task", "add", "T", "--timeout", "0"},
       {globals(), Task{task_action::Add{"T", {}, {}, {}, {}, 0}}}},
      {{"task", "done", "3", "--fork", "f"}, {globals(), Task{task_action::Done{"3", "f", {}}}}},
      {{"task", "add", "T", "--namespace", "proj"},
       {globals(), Task{task_action::Add{"T"}, "proj", std::nullopt}}},
      {{"task", "--namespace", "proj", "add", "T"},
       {globals(), Task{task_action::Add{"T"}, "proj", std::nullopt}}},
      {{"plan", "--allow-secret", "r1", "write"},
       {globals(), Plan{plan_action::Write{}, std::nullopt, "r1"}}},
      {{"plan", "check", "p.toml"}, {globals(), Plan{plan_action::Check{"p.toml"}}}},
      {{"plan", "new", "--template", "t", "f.toml", "--force"},
       {globals(), Plan{plan_action::New{"t", "f.toml", true}}}},
      {{"plan", "new", "--template", "t"}, {globals(), Plan{plan_action::New{"t", {}, false}}}},
      {{"plan", "templates"}, {globals(), Plan{plan_action::Templates{}}}},
      {{"autopilot", "hook"}, {globals(), Autopilot{autopilot_action::Hook{"claude-code"}}}},
      {{"autopilot", "hook", "--client", "codex"}, {globals(), Autopilot{autopilot_action::Hook{"codex"}}}},
      {{"autopilot", "check", "git reset --hard"},
       {globals(), Autopilot{autopilot_action::Check{"git reset --hard"}}}},
      {{"put", "k", "--", "-v"}, {globals(), Put{"k", "-v"}}},
      {{"put", "k", "-1"}, {globals(), Put{"k", "-1"}}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_ok(c.args), c.expected);
  }
}

// Every subcommand and every nested action, each field given a value that is
// not its default: the grammar, the converter and the records must agree on
// every field, and a subcommand added to one of them and not the others fails
// here (the JSON form is tied the same way by command_json_test).
TEST(ParseCli, EverySubcommandFillsEveryField) {
  using namespace command;
  PersistArgs persist;
  persist.fsync = "never";
  persist.retention = 5;
  persist.memory_budget = 64;
  persist.half_life = 2.5;
  persist.idle_timeout = 0;
  const std::vector<std::string> persist_words = {"--fsync",       "never", "--retention",    "5",
                                                  "--memory-budget", "64",  "--half-life",    "2.5",
                                                  "--idle-timeout", "0"};
  auto with_persist = [&](std::vector<std::string> words) {
    words.insert(words.end(), persist_words.begin(), persist_words.end());
    return words;
  };
  std::vector<std::pair<std::vector<std::string>, Command>> cases = {
      {{"put", "k", "v", "--importance", "0.5", "--embedding", "0.1", "--ttl-commits", "3", "--meta", "a=1",
        "--source", "s", "--allow-secret", "r"},
       Put{"k", "v", 0.5f, "0.1", 3, {"a=1"}, {"s"}, std::nullopt, "r"}},
      {{"get", "k"}, Get{"k"}},
      {{"del", "k"}, Del{"k"}},
      {{"ls", "p", "--limit", "2", "--full"}, Ls{"p", 2, true}},
      {{"search", "0.1", "--k", "3", "--prefix", "p"}, Search{"0.1", 3, "p"}},
      {{"fork", "f", "--from", "a", "--at-seq", "7"}, Fork{"f", "a", 7}},
      {{"merge", "f", "--target", "t", "--policy", "ours"}, Merge{"f", "t", "ours"}},
      {{"discard", "f", "--lesson", "l", "--allow-secret", "r"}, Discard{"f", "l", "r"}},
      {{"find", "x", "--k", "5", "--prefix", "p"}, Find{"x", 5, "p"}},
      {{"task", "add", "T", "--id", "7", "--detail", "d", "--depends-on", "1", "--accept", "make", "--timeout",
        "30", "--namespace", "ns", "--allow-secret", "r"},
       Task{task_action::Add{"T", "7", "d", {"1"}, "make", 30}, "ns", "r"}},
      {{"task", "claim", "7", "--lease", "60"}, Task{task_action::Claim{"7", 60}}},
      {{"task", "renew", "7"}, Task{task_action::Renew{"7"}}},
      {{"task", "release", "7"}, Task{task_action::Release{"7"}}},
      {{"task", "done", "7", "--fork", "f"}, Task{task_action::Done{"7", "f", std::nullopt}}},
      {{"task", "list", "--status", "all"}, Task{task_action::List{"all"}}},
      {{"plan", "write", "p.toml"}, Plan{plan_action::Write{"p.toml", std::nullopt, std::nullopt}}},
      {{"plan", "check", "p.toml"}, Plan{plan_action::Check{"p.toml"}}},
      {{"plan", "show"}, Plan{plan_action::Show{}}},
      {{"plan", "new", "--template", "t", "f.toml", "--force"}, Plan{plan_action::New{"t", "f.toml", true}}},
      {{"plan", "templates"}, Plan{plan_action::Templates{}}},
      {{"facts", "p", "--namespace", "ns"}, Facts{"p", "ns"}},
      {{"maintain", "on", "--namespace", "ns"}, Maintain{"on", "ns"}},
      {{"flags", "--namespace", "ns"}, Flags{"ns"}},
      {{"lessons", "--namespace", "ns"}, Lessons{"ns"}},
      {{"stats", "--project", "p"}, Stats{"p"}},
      {{"branches"}, Branches{}},
      {{"log", "--limit", "3", "--graph"}, Log{3, true}},
      {{"at", "4", "--key", "k"}, At{4, "k", std::nullopt, false}},
      {{"diff", "a", "b"}, Diff{"a", "b"}},
      {{"run", "-"}, command::Run{"-"}},
      {with_persist({"mcp", "--namespace", "ns"}), Mcp{persist, "ns"}},
      {{"tools", "--format", "gemini"}, Tools{"gemini"}},
      {{"call", "t", "{\"a\": 1}"}, command::Call{"t", "{\"a\": 1}"}},
      {{"init", "--client", "a", "--scope", "project", "--dry-run"},
       Init{true, {"a"}, "project", false, false, false, false}},
      {{"autopilot", "status"}, Autopilot{autopilot_action::Status{}}},
      {{"autopilot", "on"}, Autopilot{autopilot_action::On{}}},
      {{"autopilot", "off"}, Autopilot{autopilot_action::Off{}}},
      {{"autopilot", "rules"}, Autopilot{autopilot_action::Rules{}}},
      {{"autopilot", "check", "rm -rf /"}, Autopilot{autopilot_action::Check{"rm -rf /"}}},
      {{"autopilot", "hook", "--client", "codex"}, Autopilot{autopilot_action::Hook{"codex"}}},
      {{"doctor", "--verbose"}, Doctor{true}},
      {with_persist({"crash-writer", "--progress", "p", "--limit", "5"}), CrashWriter{persist, "p", 5}},
      {with_persist({"serve", "--port", "1", "--session-timeout", "5"}), Serve{persist, 1, 5}},
      {{"stop"}, Stop{}},
      {{"completions", "bash"}, Completions{"bash"}},
      {{"watch", "--count", "3"}, Watch{3}},
      {{"brain", "--no-open"}, Brain{true}},
      {{"demo", "--no-open", "--exit", "--agents", "a"}, Demo{true, false, true, "a"}},
  };
  std::vector<bool> seen(std::variant_size_v<Command>);
  std::vector<bool> task_seen(std::variant_size_v<TaskAction>);
  std::vector<bool> plan_seen(std::variant_size_v<PlanAction>);
  std::vector<bool> autopilot_seen(std::variant_size_v<AutopilotAction>);
  for (const auto& [words, expected] : cases) {
    std::string line;
    for (const auto& w : words) line += w + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_ok(words).command, expected);
    seen[expected.index()] = true;
    if (const auto* t = std::get_if<Task>(&expected)) task_seen[t->action.index()] = true;
    if (const auto* p = std::get_if<Plan>(&expected)) plan_seen[p->action.index()] = true;
    if (const auto* a = std::get_if<Autopilot>(&expected)) autopilot_seen[a->action.index()] = true;
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << i;
  for (size_t i = 0; i < task_seen.size(); ++i) EXPECT_TRUE(task_seen[i]) << i;
  for (size_t i = 0; i < plan_seen.size(); ++i) EXPECT_TRUE(plan_seen[i]) << i;
  for (size_t i = 0; i < autopilot_seen.size(); ++i) EXPECT_TRUE(autopilot_seen[i]) << i;
}

TEST(ParseCli, PutCarriesEveryOption) {
  Cli cli = parse_ok({"put", "k", "v", "--importance", "2.5", "--embedding", "0.1,0.2",
                      "--ttl-commits", "3", "--meta", "a=1", "--source", "s.txt", "--meta",
                      "b=2", "--allow-secret", "aws"});
  const auto& put = std::get<command::Put>(cli.command);
  EXPECT_EQ(put.importance, 2.5f);
  EXPECT_EQ(put.embedding, "0.1,0.2");
  EXPECT_EQ(put.ttl_commits, 3u);
  EXPECT_EQ(put.meta, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(put.sources, (std::vector<std::string>{"s.txt"}));
  EXPECT_FALSE(put.source_hashes.has_value());
  EXPECT_EQ(put.allow_secret, "aws");
}

TEST(ParseCli, GlobalOptions) {
  Cli a = parse_ok({"--color", "never", "--ephemeral", "put", "k", "v"});
  EXPECT_EQ(a.global.color, "never");
  EXPECT_TRUE(a.global.ephemeral);
  EXPECT_FALSE(a.global.data_dir.has_value());
  Cli b = parse_ok({"get", "k", "--data-dir", ""});
  EXPECT_EQ(b.global.data_dir, "");
  Cli c = parse_ok({"task", "add", "T", "--data-dir=/d", "--color=always"});
  EXPECT_EQ(c.global.data_dir, "/d");
  EXPECT_EQ(c.global.color, "always");
}

TEST(ParseCli, PersistenceOptions) {
  auto persist = [](std::vector<std::string> args) {
    args.insert(args.begin(), "serve");
    return std::get<command::Serve>(parse_ok(args).command).persist;
  };
  PersistArgs d = persist({});
  EXPECT_EQ(d.fsync, "always");
  EXPECT_EQ(d.retention, 10000u);
  EXPECT_FALSE(d.memory_budget.has_value());
  EXPECT_EQ(d.half_life, 1000.0);
  EXPECT_EQ(d.idle_timeout, 600u);
  EXPECT_FALSE(d.ephemeral);
  EXPECT_EQ(persist({"--idle-timeout", "0"}).idle_timeout, 0u);
  EXPECT_EQ(persist({"--memory-budget", "1048576"}).memory_budget, 1048576u);
  EXPECT_EQ(persist({"--retention", "+5"}).retention, 5u);
  EXPECT_EQ(persist({"--retention", "18446744073709551615"}).retention, UINT64_MAX);
  EXPECT_EQ(persist({"--half-life", "1e3"}).half_life, 1000.0);
  EXPECT_EQ(persist({"--half-life", "-5"}).half_life, -5.0);
  EXPECT_TRUE(std::isinf(persist({"--half-life", "-Infinity"}).half_life));
  EXPECT_TRUE(std::isnan(persist({"--half-life", "NaN"}).half_life));
  EXPECT_EQ(persist({"--fsync", "interval"}).fsync, "interval");
  // The global options after the subcommand still reach the parsed line.
  Cli mcp = parse_ok({"--ephemeral", "mcp", "--data-dir", "/x", "--namespace", "n"});
  EXPECT_TRUE(mcp.global.ephemeral);
  EXPECT_EQ(mcp.global.data_dir, "/x");
  EXPECT_EQ(std::get<command::Mcp>(mcp.command).namespace_, "n");
}

struct ErrCase {
  std::vector<std::string> args;
  ParseErrorKind kind;
  std::string message;  // the line after "error: " (first line of the text)
};

TEST(ParseCli, Refusals) {
  using K = ParseErrorKind;
  std::vector<ErrCase> cases = {
      {{"--json"}, K::kMissingSubcommand,
       "'zelvane' requires a subcommand but one was not provided"},
      {{"task", "--namespace", "x"}, K::kMissingSubcommand,
       "'zelvane task' requires a subcommand but one was not provided"},
      {{"--color", "sometimes", "ls"}, K::kInvalidValue,
       "invalid value 'sometimes' for '--color <WHEN>'"},
      {{"serve", "--memory-budget", "1MB"}, K::kInvalidValue,
       "invalid value '1MB' for '--memory-budget <BYTES>': expected a whole number: decimal "
       "digits with an optional leading '+', nothing else"},
      {{"serve", "--memory-budget", "-1"}, K::kInvalidValue,
       "invalid value '-1' for '--memory-budget <BYTES>': expected a whole number: decimal "
       "digits with an optional leading '+', nothing else"},
      {{"serve", "--retention", "0x10"}, K::kInvalidValue,
       "invalid value '0x10' for '--retention <COMMITS>': expected a whole number: decimal "
       "digits with an optional leading '+', nothing else"},
      {{"serve", "--retention", "18446744073709551616"}, K::kInvalidValue,
       "invalid value '18446744073709551616' for '--retention <COMMITS>': number too large: at "
       "most 18446744073709551615"},
      {{"serve", "--retention", "+"}, K::kInvalidValue,
       "invalid value '+' for '--retention <COMMITS>': expected a whole number, found no "
       "digits"},
      {{"serve", "--retention", "1_000"}, K::kInvalidValue,
       "invalid value '1_000' for '--retention <COMMITS>': expected a whole number: decimal "
       "digits with an optional leading '+', nothing else"},
      {{"serve", "--half-life", "abc"}, K::kInvalidValue,
       "invalid value 'abc' for '--half-life <COMMITS>': invalid float literal"},
      {{"serve", "--half-life", "0x10"}, K::kInvalidValue,
       "invalid value '0x10' for '--half-life <COMMITS>': invalid float literal"},
      {{"serve", "--fsync", "Always"}, K::kInvalidValue,
       "invalid value 'Always' for '--fsync <FSYNC>'"},
      {{"serve", "--port", "65536"}, K::kInvalidValue,
       "invalid value '65536' for '--port <PORT>': number too large: a port is at most 65535"},
      {{"at", "-1"}, K::kInvalidValue,
       "invalid value '-1' for '<SEQ>': expected a whole number: decimal digits with an "
       "optional leading '+', nothing else"},
      {{"search", "v", "-k", "3"}, K::kUnknownArgument, "unexpected argument '-k' found"},
      {{"merge", "f", "--policy", "Ours"}, K::kInvalidValue,
       "invalid value 'Ours' for '--policy <POLICY>'"},
      {{"get", "a", "b"}, K::kUnknownArgument, "unexpected argument 'b' found"},
      {{"branches", "x"}, K::kUnknownArgument, "unexpected argument 'x' found"},
      {{"stop", "--limit", "3"}, K::kUnknownArgument, "unexpected argument '--limit' found"},
      {{"ls", "--prefix", "a"}, K::kUnknownArgument, "unexpected argument '--prefix' found"},
      {{"call", "t", "{}", "x"}, K::kUnknownArgument, "unexpected argument 'x' found"},
      {{"maintain"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:"},
      {{"diff", "a"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:"},
      {{"tools"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:"},
      {{"tools", "--format", "OpenAI"}, K::kInvalidValue,
       "invalid value 'OpenAI' for '--format <FORMAT>'"},
      {{"run"}, K::kMissingRequiredArgument, "the following required arguments were not provided:"},
      {{"crash-writer"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:"},
      {{"init", "--project", "--scope", "user"}, K::kArgumentConflict,
       "the argument '--project' cannot be used with '--scope <SCOPE>'"},
      {{"init", "--all"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:"},
      {{"init", "--all", "--project", "--client", "c"}, K::kArgumentConflict,
       "the argument '--all' cannot be used with '--client <ID>'"},
      {{"init", "--scope", "User"}, K::kInvalidValue, "invalid value 'User' for '--scope <SCOPE>'"},
      {{"completions", "ps"}, K::kInvalidValue, "invalid value 'ps' for '<SHELL>'"},
      {{"task", "list", "--status", "finished"}, K::kInvalidValue,
       "invalid value 'finished' for '--status <STATUS>'"},
      {{"task", "claim"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:"},
      {{"task", "renew", "5", "--lease", "60"}, K::kUnknownArgument,
       "unexpected argument '--lease' found"},
      {{"task", "claim", "1", "--lease", "1.5"}, K::kInvalidValue,
       "invalid value '1.5' for '--lease <LEASE>': expected a whole number: decimal digits with "
       "an optional leading '+', nothing else"},
      {{"task", "finish", "1"}, K::kInvalidSubcommand, "unrecognized subcommand 'finish'"},
      {{"plan", "new", "f.toml"}, K::kMissingRequiredArgument,
       "the following required arguments were not provided:"},
      {{"plan", "show", "x"}, K::kUnknownArgument, "unexpected argument 'x' found"},
      {{"autopilot", "check", "git", "reset"}, K::kUnknownArgument,
       "unexpected argument 'reset' found"},
      {{"autopilot", "status", "x"}, K::kUnknownArgument, "unexpected argument 'x' found"},
      {{"nosuch"}, K::kInvalidSubcommand, "unrecognized subcommand 'nosuch'"},
      {{"get", "k", "--json=yes"}, K::kUnexpectedValue,
       "unexpected value 'yes' for '--json' found; no more were expected"},
      {{"get", "k", "--branch"}, K::kMissingValue,
       "a value is required for '--branch <BRANCH>' but none was supplied"},
      {{"get", "k", "-b", "--json"}, K::kMissingValue,
       "a value is required for '--branch <BRANCH>' but none was supplied"},
      {{"ls", "--limit", "1", "--limit", "2"}, K::kDuplicateArgument,
       "the argument '--limit <LIMIT>' cannot be used multiple times"},
      {{"get", std::string("k\xff")}, K::kInvalidUtf8,
       "invalid UTF-8 was detected in argument 2: 'k\\xFF'"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ParseError e = parse_err(c.args);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(e.rendered.rfind("error: " + c.message, 0), 0u) << e.rendered;
    EXPECT_FALSE(e.to_stdout());
    EXPECT_EQ(e.exit_status(), 1);
  }
}

TEST(ParseCli, ErrorTextsInFull) {
  ParseError e = parse_err({"--color", "sometimes", "ls"});
  EXPECT_EQ(e.rendered,
            "error: invalid value 'sometimes' for '--color <WHEN>'\n"
            "  [possible values: auto, always, never]\n\n"
            "Usage: zelvane [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
  ParseError u = parse_err({"--version", std::string("\xe9t\xe9")});
  EXPECT_EQ(u.rendered, "error: invalid UTF-8 was detected in argument 2: '\\xE9t\\xE9'\n");
  ParseError m = parse_err({"diff", "a"});
  EXPECT_EQ(m.rendered,
            "error: the following required arguments were not provided:\n  <B>\n\n"
            "Usage: zelvane diff [OPTIONS] <A> <B>\n\n"
            "For more information, try '--help'.\n");
  ParseError s = parse_err({"task", "--namespace", "x"});
  EXPECT_EQ(s.rendered,
            "error: 'zelvane task' requires a subcommand but one was not provided\n"
            "  [subcommands: add, claim, renew, release, done, list, help]\n\n"
            "Usage: zelvane task [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
  ParseError t = parse_err({"tools"});
  EXPECT_EQ(t.message, "the following required arguments were not provided:\n  --format <FORMAT>");
  ParseError i = parse_err({"init", "--autopilot"});
  EXPECT_EQ(i.message, "the following required arguments were not provided:\n  --project");
}

TEST(ParseCli, HelpAndVersion) {
  auto outcome = [](std::vector<std::string> args) {
    auto argv = argv_of(std::move(args));
    return parse_command_line(argv);
  };
  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Stream stream;
    int status;
    std::string starts_with;
  };
  using S = ParseOutcome::Stream;
  const std::string version_line = std::string("zelvane ") + kZelvaneVersion + "\n";
  std::vector<Case> cases = {
      {{}, S::kStderr, 1, "Memory shared by every AI tool"},
      {{"--version"}, S::kStdout, 0, version_line},
      {{"-V"}, S::kStdout, 0, version_line},
      {{"put", "--version"}, S::kStdout, 0, version_line},
      {{"task", "add", "-V"}, S::kStdout, 0, version_line},
      {{"--help"}, S::kStdout, 0, "Memory shared by every AI tool"},
      {{"-h"}, S::kStdout, 0, "Memory shared by every AI tool"},
      {{"help"}, S::kStdout, 0, "Memory shared by every AI tool"},
      {{"help", "put"}, S::kStdout, 0, "Write a key\n\nUsage: zelvane put "},
      {{"help", "task", "add"}, S::kStdout, 0, "Add a task\n\nUsage: zelvane task add "},
      {{"task", "help", "add"}, S::kStdout, 0, "Add a task\n\nUsage: zelvane task add "},
      {{"put", "k", "-h"}, S::kStdout, 0, "Write a key\n\nUsage: zelvane put "},
      {{"task"}, S::kStderr, 1, "Share out work: add, claim, release and finish tasks\n"},
      {{"plan"}, S::kStderr, 1, "Plans: tasks with dependencies"},
      {{"autopilot"}, S::kStderr, 1, "Autopilot: memory that follows"},
      {{"help", "nosuch"}, S::kStderr, 1, "error: unrecognized subcommand 'nosuch'"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ParseOutcome o = outcome(c.args);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.print().stream, c.stream);
    EXPECT_EQ(o.print().status, c.status);
    EXPECT_EQ(o.print().text.substr(0, c.starts_with.size()), c.starts_with) << o.print().text;
  }
  // A full path shows only the file name in usage lines.
  std::vector<std::string> argv = {"/opt/venv/bin/zv-launcher", "--help"};
  ParseOutcome o = parse_command_line(argv);
  EXPECT_NE(o.print().text.find("Usage: zv-launcher [OPTIONS] <COMMAND>"), std::string::npos);
  EXPECT_EQ(o.print().text.find("/opt/venv"), std::string::npos);
}

TEST(ParseCli, SuccessfulOutcome) {
  std::vector<std::string> argv = {"zelvane", "get", "k"};
  ParseOutcome o = parse_command_line(argv);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.cli().command, Command(command::Get{"k"}));
}

}  // namespace
}  // namespace zelvane::cli
