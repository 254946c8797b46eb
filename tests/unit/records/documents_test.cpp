// Accepted forms of each document: defaults, array forms, aliases, orders.
#include <gtest/gtest.h>

#include "records/autopilot_file.h"
#include "records/client_registry.h"
#include "records/plan_file.h"
#include "records/policy_file.h"
#include "records/prompt_file.h"
#include "records/risky_rule_file.h"
#include "records/secret_rule_file.h"
#include "toml/document.h"

namespace zelvane::toml {
namespace {

template <typename R>
auto ok(R r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : render_toml_error(r.error()));
  return std::move(r).value();
}

TEST(TomlPlanFile, EmptyAndTaskFormsRead) {
  EXPECT_EQ(ok(read_plan_text("")), PlanFile{});
  EXPECT_EQ(ok(read_plan_text("task = []\n")), PlanFile{});
  PlanFile p = ok(read_plan_text(
      "description = \"d\"\n[[task]]\nid = \"z\"\ntitle = \"Z\"\n[[task]]\nid = \"a\"\ntitle = \"A\"\n"
      "accept = \"\"\ndetail = \"\"\ndepends_on = [\"z\", \"z\"]\ntimeout_seconds = 18446744073709551615\n"));
  EXPECT_EQ(p.description, "d");
  ASSERT_EQ(p.task.size(), 2u);
  EXPECT_EQ(p.task[0], (PlanTask{"z", "Z", std::nullopt, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(p.task[1], (PlanTask{"a", "A", "", {"z", "z"}, "", 18446744073709551615ull}));
  // The array form: two elements give id and title; more than six are ignored.
  PlanFile arr = ok(read_plan_text(
      "task = [[\"a\", \"A\"], [\"b\", \"B\", \"d\", [\"a\"], \"make\", 0, \"ignored\", 1e999]]\n"));
  EXPECT_EQ(arr.task[0], (PlanTask{"a", "A", std::nullopt, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(arr.task[1], (PlanTask{"b", "B", "d", {"a"}, "make", 0}));
  // Inline tables read like [[task]] tables.
  EXPECT_EQ(ok(read_plan_text("task = [{id = \"a\", title = \"A\"}]\n")).task[0].id, "a");
}

TEST(TomlPlanFile, TaskKeysMatchExactly) {
  EXPECT_EQ(ok(plan_task_field_bytes("timeout_seconds")), 5u);
  auto e = plan_task_field_bytes("Title");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message,
            "unknown field `Title`, expected one of `id`, `title`, `detail`, `depends_on`, `accept`, "
            "`timeout_seconds`");
}

TEST(TomlPolicyFile, SwitchesAndDataDir) {
  EXPECT_EQ(ok(read_policy_text("# only comments\n")), policy::File{});
  policy::File f = ok(read_policy_text("brain = false\n"));
  EXPECT_EQ(f.brain, false);
  EXPECT_FALSE(f.race.has_value());
  EXPECT_EQ(ok(read_policy_text("data_dir = \"\"\n")).data_dir, "");
  f = ok(read_policy_text("race = true\nautopilot = false\nmaintenance_tasks = true\nsampling = false\n"
                          "secret_overrides = true\ndata_dir = 'C:\\z'\n"));
  EXPECT_EQ(f, (policy::File{std::nullopt, true, false, true, false, true, "C:\\z"}));
}

TEST(TomlAutopilotFile, ReadsAsWrittenWithoutDefaults) {
  EXPECT_EQ(ok(read_autopilot_text("")), FileShape{});
  FileShape s = ok(read_autopilot_text(
      "enabled = false\n[follow]\ngit_branch = true\n[fork]\ncheck = \"  \"\ntimeout_seconds = 100000\n"
      "max_files = 0\nextra_rules = [\"b\", \"a\"]\nignore_rules = []\n"));
  EXPECT_EQ(s.enabled, false);
  EXPECT_EQ(s.follow.git_branch, true);
  EXPECT_EQ(s.fork, (Fork{std::nullopt, "  ", 100000, 0, {"b", "a"}, {}}));
  EXPECT_EQ(ok(read_autopilot_text("fork = [false]\n")).fork, (Fork{false, {}, {}, {}, {}, {}}));
  EXPECT_EQ(ok(read_autopilot_text("fork = [true, \"make\", 60]\n")).fork, (Fork{true, "make", 60, {}, {}, {}}));
  EXPECT_EQ(ok(read_autopilot_text("follow = [true, 1, 2]\n")).follow.git_branch, true);
}

TEST(TomlRuleFiles, SecretRisksAndPromptsRead) {
  auto secret = ok(read_secret_rule_text(
      "top = 1\n[[rule]]\nid = \"a\"\ndescription = \"d\"\npattern = \"p\"\nextra = 5\n"
      "[[rule]]\nid = \"b\"\ndescription = \"e\"\npattern = \"q\"\nvalue_group = true\n"));
  ASSERT_EQ(secret.rule.size(), 2u);
  EXPECT_EQ(secret.rule[0], (secrets::RuleSpec{"a", "d", "p", false}));
  EXPECT_EQ(secret.rule[1], (secrets::RuleSpec{"b", "e", "q", true}));
  EXPECT_EQ(ok(read_secret_rule_text("rule = [[\"a\", \"b\", \"c\"], [\"x\", \"y\", \"z\", true, 9]]\n")).rule[1],
            (secrets::RuleSpec{"x", "y", "z", true}));
  EXPECT_TRUE(ok(read_secret_rule_text("rule = []\n")).rule.empty());

  auto risky = ok(read_risky_rule_text("rule = [[\"n\", \"f\", \"p\", \"e\"]]\nother = 1\n"));
  EXPECT_EQ(risky.rule.at(0), (risky::RuleSpec{"n", "f", "p", "e"}));

  auto prompts = ok(read_prompt_text("x = 1\n[[prompt]]\nname = \"n\"\ndescription = \"d\"\ntext = \"t\"\n"));
  EXPECT_EQ(prompts.prompt.at(0), (prompts::Spec{"n", "d", "t", std::nullopt, std::nullopt, std::nullopt}));
  auto six = ok(read_prompt_text("prompt = [[\"n\", \"d\", \"t\", \"a\", \"ad\", \"l\", \"ignored\"]]\n"));
  EXPECT_EQ(six.prompt.at(0), (prompts::Spec{"n", "d", "t", "a", "ad", "l"}));
  EXPECT_TRUE(ok(read_prompt_text("prompt = []\n")).prompt.empty());
}

TEST(TomlClientRegistry, FormsAliasesAndOverrides) {
  EXPECT_TRUE(ok(read_registry_text("client = []\nother = 1\n")).client.empty());
  const std::string head = "[[client]]\nid = \"a\"\ndisplay = \"A\"\ndocs = \"d\"\nverified = \"v\"\nunknown = 1\n";
  Client one = ok(read_registry_text(head + "detect_dir = \"x\"\n")).client.at(0);
  EXPECT_EQ(one.detect_dirs, OneOrMany{std::string("x")});
  EXPECT_FALSE(one.cli.has_value());
  EXPECT_TRUE(one.mcp_names.empty());
  Client many = ok(read_registry_text(head + "detect_dirs = [\"x\", \"y\"]\n")).client.at(0);
  EXPECT_EQ(many.detect_dirs, (OneOrMany{std::vector<std::string>{"x", "y"}}));
  EXPECT_EQ(ok(read_registry_text(head)).client.at(0).detect_dirs, OneOrMany{});

  Client full = ok(read_registry_text(
                       head +
                       "[client.cli]\nbinary = \"b\"\nadd = [\"mcp\"]\nscope_user = []\nnope = 1\n"
                       "[client.file]\nformat = \"toml\"\nserver_map = [\"s\"]\nhttp_url_key = \"u\"\n"
                       "command_style = { array = {} }\nextra = { tools = [\"*\"] }\nuser_windows = 5\n"
                       "user_linux = \"p\"\n[client.hooks]\nformat = { claude-code = [] }\nproject_local = \"p\"\n"
                       "docs = \"d\"\nverified = \"v\"\n"))
                    .client.at(0);
  ASSERT_TRUE(full.cli && full.file && full.hooks);
  EXPECT_EQ(full.cli->scope_user, std::vector<std::string>{});
  EXPECT_FALSE(full.cli->scope_project.has_value());
  EXPECT_EQ(full.file->format, FileFormat::kToml);
  EXPECT_EQ(full.file->command_style, CommandStyle::kArray);
  EXPECT_EQ(full.file->extra->at("tools"), (TomlValue{TomlValue::Array{TomlValue{std::string("*")}}}));
  EXPECT_EQ(full.file->overrides.at("user_windows"), TomlValue{int64_t{5}});
  EXPECT_EQ(full.file->overrides.at("user_linux"), TomlValue{std::string("p")});

  // The positional form: six elements read, the rest absent; a twelfth is ignored.
  auto positional = ok(read_registry_text(
      "client = [[\"a\", \"A\", \"d\", \"v\", {binary = \"b\", add = []}, "
      "{format = \"json\", server_map = [], http_url_key = \"u\"}]]\n"));
  EXPECT_EQ(positional.client.at(0).cli->binary, "b");
  EXPECT_FALSE(positional.client.at(0).instructions.has_value());
}

TEST(TomlEnums, TheSharedEnumerationForms) {
  struct Case {
    std::string value;
    std::string refusal;  // empty: reads as json
  };
  const std::vector<Case> cases = {
      {"\"json\"", ""},
      {"{ json = {} }", ""},
      {"{ json = [] }", ""},
      {"{}", "wanted exactly 1 element, found 0 elements"},
      {"{ json = {}, toml = {} }", "wanted exactly 1 element, more than 1 element"},
      {"{ json = 1 }", "expected table, found integer"},
      {"{ json = \"x\" }", "expected table, found string"},
      {"{ json = 1.5 }", "expected table, found float"},
      {"{ json = true }", "expected table, found boolean"},
      {"{ json = 1979-05-27 }", "expected table, found datetime"},
      {"{ json = { a = 1 } }", "expected empty table"},
      {"{ json = [1] }", "expected empty array"},
      {"5", "wanted string or table"},
      {"[\"json\"]", "wanted string or table"},
  };
  for (const Case& c : cases) {
    auto doc = parse_toml_document("v = " + c.value + "\n");
    ASSERT_TRUE(doc.ok()) << c.value;
    const TomlNode& v = *doc->root->find("v");
    auto r = read_file_format(v);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ok() && *r == FileFormat::kJson) << c.value;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.value;
    EXPECT_EQ(r.error().message, c.refusal) << c.value;
    EXPECT_EQ(r.error().position, v.span) << c.value;
  }
}

TEST(TomlAnyValue, IntegerClassesAndDateTimes) {
  auto doc = parse_toml_document(
      "a = 9223372036854775807\nb = 9223372036854775808\nc = -9223372036854775809\nd = 1979-05-27 07:32Z\n"
      "e = { x = [1, 'y', 2.5, true] }\nf = 0xff\ng = -9223372036854775808\n");
  ASSERT_TRUE(doc.ok());
  const TomlNode& root = *doc->root;
  EXPECT_EQ(ok(read_toml_any(*root.find("a"))), TomlValue{int64_t{9223372036854775807}});
  EXPECT_EQ(read_toml_any(*root.find("b")).error().message, "u64 value was too large");
  EXPECT_EQ(read_toml_any(*root.find("c")).error().message,
            "invalid type: integer `-9223372036854775809` as i128, expected any valid TOML value");
  EXPECT_EQ(ok(read_toml_any(*root.find("d"))), TomlValue{TomlDateTime{"1979-05-27T07:32:00Z"}});
  EXPECT_EQ(ok(read_toml_any(*root.find("f"))), TomlValue{int64_t{255}});
  EXPECT_EQ(ok(read_toml_any(*root.find("g"))), TomlValue{std::numeric_limits<int64_t>::min()});
  EXPECT_EQ(ok(read_toml_u64(*root.find("b"))), 9223372036854775808ull);
  // A free table receives a date-time as its one marker entry.
  TomlTable t = ok(read_toml_free_table(*root.find("d")));
  EXPECT_EQ(t.at(std::string(kDateTimeKey)), TomlValue{std::string("1979-05-27T07:32:00Z")});
  TomlTable e = ok(read_toml_free_table(*root.find("e")));
  EXPECT_EQ(e.at("x"), (TomlValue{TomlValue::Array{TomlValue{int64_t{1}}, TomlValue{std::string("y")},
                                                   TomlValue{2.5}, TomlValue{true}}}));
}

TEST(TomlTables, KeysAreVisitedInBytewiseOrder) {
  auto doc = parse_toml_document("b = 1\n\"\xC3\xA9\" = 2\nA = 3\na = 4\n\"\" = 5\n");
  ASSERT_TRUE(doc.ok());
  std::vector<std::string> keys;
  for (const auto& [k, e] : doc->root->entries) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "A", "a", "b", "\xC3\xA9"}));
}

TEST(TomlParse, TomlOneDotOneAdditions) {
  auto doc = parse_toml_document(
      "a = \"\\e\\x41\"\nb = {\n  x = 1, # first\n  y = 2,\n}\nc = 07:32\nd = 1979-05-27T07:32\n");
  ASSERT_TRUE(doc.ok()) << render_toml_error(doc.error());
  EXPECT_EQ(doc->root->find("a")->text, "\x1B" "A");
  EXPECT_EQ(doc->root->find("b")->entries.size(), 2u);
  EXPECT_EQ(doc->root->find("c")->text, "07:32:00");
  EXPECT_EQ(doc->root->find("d")->text, "1979-05-27T07:32:00");
}

TEST(TomlParse, NestingLimit) {
  const auto nested = [](int n) { return "a = " + std::string(n, '[') + std::string(n, ']') + "\n"; };
  EXPECT_TRUE(parse_toml_document(nested(80)).ok());
  EXPECT_EQ(parse_toml_document(nested(81)).error().message, "recursion limit");
  std::string inline_tables = "a = ";
  for (int i = 0; i < 81; ++i) inline_tables += "{b = ";
  inline_tables += "1" + std::string(81, '}') + "\n";
  EXPECT_EQ(parse_toml_document(inline_tables).error().message, "recursion limit");
  std::string dotted = "a";
  for (int i = 0; i < 200; ++i) dotted += ".a";
  EXPECT_EQ(parse_toml_document(dotted + " = 1\n").error().message, "recursion limit");
  EXPECT_EQ(parse_toml_document("[" + dotted + "]\n").error().message, "recursion limit");
}

}  // namespace
}  // namespace zelvane::toml
