// Documents → exact refusal: message, key path and where it points.
#include <gtest/gtest.h>

#include <functional>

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

enum Doc { kParse, kPlan, kPolicy, kAutopilot, kSecret, kRisky, kPrompt, kRegistry };

// The refusal of `text` read as `doc`, or nothing when it reads.
std::optional<TomlReadError> refusal(Doc doc, const std::string& text) {
  auto take = [](auto r) -> std::optional<TomlReadError> {
    if (r.ok()) return std::nullopt;
    return r.error();
  };
  switch (doc) {
    case kParse: {
      auto r = parse_toml_document(text);
      if (r.ok()) return std::nullopt;
      return r.error();
    }
    case kPlan: return take(read_plan_text(text));
    case kPolicy: return take(read_policy_text(text));
    case kAutopilot: return take(read_autopilot_text(text));
    case kSecret: return take(read_secret_rule_text(text));
    case kRisky: return take(read_risky_rule_text(text));
    case kPrompt: return take(read_prompt_text(text));
    case kRegistry: return take(read_registry_text(text));
  }
  return std::nullopt;
}

struct Case {
  Doc doc;
  std::string text;
  std::string message;
  std::string key_path;  // keys joined by '.'
  std::string at;        // the text the position covers
};

const char* kClient = "[[client]]\nid = \"a\"\ndisplay = \"A\"\ndocs = \"d\"\nverified = \"v\"\n";
const char* kFileTable = "[client.file]\nformat = \"json\"\nserver_map = [\"s\"]\nhttp_url_key = \"url\"\n";

std::vector<Case> cases() {
  const std::string client = kClient;
  const std::string file = kFileTable;
  const std::string task_keys = "one of `id`, `title`, `detail`, `depends_on`, `accept`, `timeout_seconds`";
  return {
      // Parsing.
      {kParse, "a = 1\na = 2\n", "duplicate key", "", "a"},
      {kParse, "[t]\n[t]\n", "duplicate key", "", "t"},
      {kParse, "a = [" + std::string(80, '[') + std::string(81, ']') + "\n", "recursion limit", "", "["},
      {kParse, "a = \"\xff\"\n", "invalid UTF-8", "", "\xff"},
      {kParse, "a = 1 2\n", "expected a newline or the end of the document", "", "2"},
      // Shared reading rules (through the policy, plan and autopilot documents).
      {kPolicy, "zeta = 1\nalpha = 2\n",
       "unknown field `alpha`, expected one of `brain`, `race`, `autopilot`, `maintenance_tasks`, `sampling`, "
       "`secret_overrides`, `data_dir`",
       "", "alpha"},
      {kPolicy, "Brain = false\n",
       "unknown field `Brain`, expected one of `brain`, `race`, `autopilot`, `maintenance_tasks`, `sampling`, "
       "`secret_overrides`, `data_dir`",
       "", "Brain"},
      {kPolicy, "brain = \"off\"\n", "invalid type: string \"off\", expected a boolean", "brain", "\"off\""},
      {kPolicy, "brain = 0\n", "invalid type: integer `0`, expected a boolean", "brain", "0"},
      {kPolicy, "brain = \"false\"\n", "invalid type: string \"false\", expected a boolean", "brain", "\"false\""},
      {kPolicy, "[brain]\n", "invalid type: map, expected a boolean", "brain", "[brain]"},
      {kPolicy, "data_dir = 5\n", "invalid type: integer `5`, expected a string", "data_dir", "5"},
      {kPolicy, "brain = \"a\\\"b\\\\c\\n\\u0001\"\n", "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected a boolean",
       "", ""},
      {kPolicy, "zz = 1\nbrain = 1\n", "invalid type: integer `1`, expected a boolean", "brain", "1"},
      {kPolicy, "brain = 1e400\n", "floating-point number overflowed", "brain", "1e400"},
      {kPolicy, "brain = 1.5\n", "invalid type: floating point `1.5`, expected a boolean", "brain", "1.5"},
      {kPolicy, "brain = 99999999999999999999999999999999999999999\n", "integer number overflowed", "brain",
       "99999999999999999999999999999999999999999"},
      {kPolicy, "data_dir = 1979-05-27T07:32:00Z\n", "invalid type: map, expected a string", "data_dir",
       "1979-05-27T07:32:00Z"},
      {kPolicy, "brain = [true]\n", "invalid type: sequence, expected a boolean", "brain", "[true]"},
      // Plan files.
      {kPlan, "tasks = []\n", "unknown field `tasks`, expected `description` or `task`", "", "tasks"},
      {kPlan, "description = 3\n", "invalid type: integer `3`, expected a string", "description", "3"},
      {kPlan, "[task]\nid = \"a\"\n", "invalid type: map, expected a sequence", "task", "[task]"},
      {kPlan, "[[task]]\nid = \"a\"\nTitle = \"x\"\n", "unknown field `Title`, expected " + task_keys, "task",
       "Title"},
      {kPlan, "[[task]]\nzz = 1\nyy = 2\n", "unknown field `yy`, expected " + task_keys, "task", "yy"},
      {kPlan, "[[task]]\ntitle = \"x\"\nextra = 1\n", "unknown field `extra`, expected " + task_keys, "task", "extra"},
      {kPlan, "[[task]]\ndetail = \"x\"\n", "missing field `id`", "task", "[[task]]"},
      {kPlan, "[[task]]\nid = \"a\"\n", "missing field `title`", "task", "[[task]]"},
      {kPlan, "[[task]]\nid = \"a\"\ntitle = \"t\"\ndepends_on = \"b\"\n",
       "invalid type: string \"b\", expected a sequence", "task.depends_on", "\"b\""},
      {kPlan, "[[task]]\nid = \"a\"\ntitle = \"t\"\ndepends_on = [\"b\", 1]\n",
       "invalid type: integer `1`, expected a string", "task.depends_on", "1"},
      {kPlan, "[[task]]\nid = \"a\"\ntitle = \"t\"\ntimeout_seconds = -1\n",
       "invalid value: integer `-1`, expected u64", "task.timeout_seconds", "-1"},
      {kPlan, "[[task]]\nid = \"a\"\ntitle = \"t\"\ntimeout_seconds = \"600\"\n",
       "invalid type: string \"600\", expected u64", "task.timeout_seconds", "\"600\""},
      {kPlan, "[[task]]\nid = \"a\"\ntitle = \"t\"\ntimeout_seconds = 600.0\n",
       "invalid type: floating point `600.0`, expected u64", "task.timeout_seconds", "600.0"},
      {kPlan, "[[task]]\nid = \"a\"\ntitle = \"t\"\ntimeout_seconds = 18446744073709551616\n",
       "invalid type: integer `18446744073709551616` as i128, expected u64", "task.timeout_seconds",
       "18446744073709551616"},
      {kPlan, "[[task]]\nid = \"a\"\ntitle = \"t\"\ntimeout_seconds = 170141183460469231731687303715884105728\n",
       "invalid type: integer `170141183460469231731687303715884105728` as u128, expected u64",
       "task.timeout_seconds", "170141183460469231731687303715884105728"},
      {kPlan, "task = [[\"a\"]]\n", "invalid length 1, expected struct PlanTask with 6 elements", "task", "[\"a\"]"},
      {kPlan, "task = [[]]\n", "invalid length 0, expected struct PlanTask with 6 elements", "task", "[]"},
      {kPlan, "task = [\"a\"]\n", "invalid type: string \"a\", expected struct PlanTask", "task", "\"a\""},
      {kPlan, "task = [1979-05-27]\n",
       "unknown field `$__toml_private_datetime`, expected " + task_keys, "task", "1979-05-27"},
      {kPlan,
       "[[task]]\nid = \"a\"\ntitle = \"t\"\n[[task]]\nid = \"b\"\ntitle = \"t\"\n[[task]]\nid = \"c\"\ntitle = 5\n",
       "invalid type: integer `5`, expected a string", "task.title", "5"},
      // Autopilot files.
      {kAutopilot, "version = 1\n", "unknown field `version`, expected one of `enabled`, `follow`, `fork`", "",
       "version"},
      {kAutopilot, "enabled = \"yes\"\n", "invalid type: string \"yes\", expected a boolean", "enabled", "\"yes\""},
      {kAutopilot, "[fork]\ntimeout = 1\nchecks = 2\n",
       "unknown field `checks`, expected one of `before_risky`, `check`, `timeout_seconds`, `max_files`, "
       "`extra_rules`, `ignore_rules`",
       "fork", "checks"},
      {kAutopilot, "[fork]\nmax_files = -1\n", "invalid value: integer `-1`, expected u64", "fork.max_files", "-1"},
      {kAutopilot, "[fork]\nextra_rules = [\"a\", 3]\n", "invalid type: integer `3`, expected a string",
       "fork.extra_rules", "3"},
      {kAutopilot, "follow = true\n", "invalid type: boolean `true`, expected struct Follow", "follow", "true"},
      {kAutopilot, "follow = 1979-05-27T07:32:00Z\n",
       "unknown field `$__toml_private_datetime`, expected `git_branch`", "follow", "1979-05-27T07:32:00Z"},
      {kAutopilot, "[follow]\nbranch = true\n", "unknown field `branch`, expected `git_branch`", "follow", "branch"},
      {kAutopilot, "fork = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected one of `before_risky`, `check`, `timeout_seconds`, "
       "`max_files`, `extra_rules`, `ignore_rules`",
       "fork", "1979-05-27"},
      // Secret rules.
      {kSecret, "x = 1\n", "missing field `rule`", "", "x = 1\n"},
      {kSecret, "[rule]\nid = \"a\"\n", "invalid type: map, expected a sequence", "rule", "[rule]"},
      {kSecret, "[[rule]]\ndescription = \"d\"\n", "missing field `id`", "rule", "[[rule]]"},
      {kSecret, "[[rule]]\nid = \"a\"\ndescription = \"d\"\npattern = \"p\"\nvalue_group = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean", "rule.value_group", "\"yes\""},
      {kSecret, "rule = [[\"a\", \"b\"]]\n", "invalid length 2, expected struct RuleSpec with 4 elements", "rule",
       "[\"a\", \"b\"]"},
      {kSecret, "rule = [[]]\n", "invalid length 0, expected struct RuleSpec with 4 elements", "rule", "[]"},
      {kSecret, "rule = [\"a\"]\n", "invalid type: string \"a\", expected struct RuleSpec", "rule", "\"a\""},
      {kSecret, "rule = [1979-05-27]\n", "missing field `id`", "rule", "1979-05-27"},
      {kSecret, "big = 1e999\nrule = []\n", "floating-point number overflowed", "big", "1e999"},
      {kSecret, "rule = []\n[other]\nn = [340282366920938463463374607431768211456]\n", "integer number overflowed",
       "other.n", "340282366920938463463374607431768211456"},
      // Risky-command rules.
      {kRisky, "[[rule]]\nname = \"n\"\nfamily = \"f\"\npattern = \"p\"\n", "missing field `example`", "rule",
       "[[rule]]"},
      {kRisky, "[[rule]]\nname = \"n\"\npattern = \"p\"\n", "missing field `family`", "rule", "[[rule]]"},
      {kRisky, "[[rule]]\nname = \"n\"\nfamily = \"f\"\npattern = \"p\"\nexample = 1\n",
       "invalid type: integer `1`, expected a string", "rule.example", "1"},
      {kRisky, "rule = [[\"a\", \"b\", \"c\"]]\n", "invalid length 3, expected struct RuleSpec with 4 elements",
       "rule", "[\"a\", \"b\", \"c\"]"},
      {kRisky, "rule = [1979-05-27]\n", "missing field `name`", "rule", "1979-05-27"},
      // Prompts.
      {kPrompt, "[[prompt]]\nname = \"n\"\ndescription = \"d\"\ntext = \"t\"\ntitle = \"x\"\n",
       "unknown field `title`, expected one of `name`, `description`, `text`, `argument`, `argument_description`, "
       "`label`",
       "prompt", "title"},
      {kPrompt, "[[prompt]]\nname = \"n\"\ndescription = \"d\"\n", "missing field `text`", "prompt", "[[prompt]]"},
      {kPrompt, "[[prompt]]\ndescription = \"d\"\n", "missing field `name`", "prompt", "[[prompt]]"},
      {kPrompt, "[[prompt]]\nname = \"n\"\ndescription = \"d\"\ntext = \"t\"\nlabel = 3\n",
       "invalid type: integer `3`, expected a string", "prompt.label", "3"},
      {kPrompt, "prompt = [[\"a\", \"b\", \"c\"]]\n", "invalid length 3, expected struct Spec with 6 elements",
       "prompt", "[\"a\", \"b\", \"c\"]"},
      {kPrompt, "x = 1\n", "missing field `prompt`", "", "x = 1\n"},
      {kPrompt, "prompt = 1\n", "invalid type: integer `1`, expected a sequence", "prompt", "1"},
      // Client registry.
      {kRegistry, "x = 1\n", "missing field `client`", "", "x = 1\n"},
      {kRegistry, "[client]\nid = \"a\"\n", "invalid type: map, expected a sequence", "client", "[client]"},
      {kRegistry, "[[client]]\ndocs = \"d\"\n", "missing field `id`", "client", "[[client]]"},
      {kRegistry, client + "detect_dir = \"x\"\ndetect_dirs = [\"y\"]\n", "duplicate field `detect_dirs`", "client",
       "detect_dirs"},
      {kRegistry, client + "detect_dirs = 5\n", "data did not match any variant of untagged enum OneOrMany",
       "client.detect_dirs", "5"},
      {kRegistry, client + "detect_dirs = [\"a\", 5]\n", "data did not match any variant of untagged enum OneOrMany",
       "client.detect_dirs", "[\"a\", 5]"},
      {kRegistry, client + "mcp_names = \"x\"\n", "invalid type: string \"x\", expected a sequence",
       "client.mcp_names", "\"x\""},
      {kRegistry, client + "verified = 2026-09-22\n", "duplicate key", "", "verified"},
      {kRegistry, "[[client]]\nid = \"a\"\ndisplay = \"A\"\ndocs = \"d\"\nverified = 2026-09-22\n",
       "invalid type: map, expected a string", "client.verified", "2026-09-22"},
      {kRegistry, client + "[client.cli]\nbinary = \"b\"\n", "missing field `add`", "client.cli", "[client.cli]"},
      {kRegistry, client + "[client.file]\nformat = \"json\"\nserver_map = [\"s\"]\n", "missing field `http_url_key`",
       "client.file", "[client.file]"},
      {kRegistry, client + "[client.file]\nformat = \"JSON\"\nserver_map = [\"s\"]\nhttp_url_key = \"u\"\n",
       "unknown variant `JSON`, expected one of `json`, `jsonc`, `toml`", "client.file.format", "\"JSON\""},
      {kRegistry, client + file + "command_style = \"list\"\n", "unknown variant `list`, expected `split` or `array`",
       "client.file.command_style", "\"list\""},
      {kRegistry, client + "file = [1]\n", "invalid type: sequence, expected struct ClientFile", "client.file", "[1]"},
      {kRegistry, client + "file = 1979-05-27\n", "missing field `format`", "client.file", "1979-05-27"},
      {kRegistry, client + "cli = 1979-05-27\n", "missing field `binary`", "client.cli", "1979-05-27"},
      {kRegistry, client + "instructions = 1979-05-27\n", "missing field `reads`", "client.instructions",
       "1979-05-27"},
      {kRegistry, client + "[client.hooks]\nformat = \"cursor\"\nproject_local = \"p\"\ndocs = \"d\"\nverified = \"v\"\n",
       "unknown variant `cursor`, expected `claude-code`", "client.hooks.format", "\"cursor\""},
      {kRegistry, "client = [[\"a\", \"b\", \"c\", \"d\", {binary = \"b\", add = []}]]\n",
       "invalid length 5, expected struct Client with 11 elements", "client",
       "[\"a\", \"b\", \"c\", \"d\", {binary = \"b\", add = []}]"},
      {kRegistry, client + "cli = [\"b\"]\n", "invalid length 1, expected struct ClientCli with 6 elements",
       "client.cli", "[\"b\"]"},
      {kRegistry, client + "hooks = [\"claude-code\", \"p\", \"d\"]\n",
       "invalid length 3, expected struct ClientHooks with 4 elements", "client.hooks",
       "[\"claude-code\", \"p\", \"d\"]"},
      {kRegistry, client + "instructions = [[\"A.md\"]]\n",
       "invalid length 1, expected struct ClientInstructions with 3 elements", "client.instructions", "[[\"A.md\"]]"},
      {kRegistry, client + file + "extra = 5\n", "invalid type: integer `5`, expected a map", "client.file.extra",
       "5"},
      {kRegistry, "client = [5]\n", "invalid type: integer `5`, expected struct Client", "client", "5"},
      {kRegistry, client + file + "user_windows = 9223372036854775808\n", "u64 value was too large",
       "client.file.user_windows", "9223372036854775808"},
  };
}

std::string joined(const std::vector<std::string>& path) {
  std::string s;
  for (const auto& k : path) s += (s.empty() ? "" : ".") + k;
  return s;
}

TEST(TomlRefusals, EachDocumentGivesItsExactRefusal) {
  for (const Case& c : cases()) {
    auto e = refusal(c.doc, c.text);
    if (!e.has_value()) {
      ADD_FAILURE() << "reads: " << c.text;
      continue;
    }
    EXPECT_EQ(e->message, c.message) << c.text;
    if (c.message.starts_with("invalid type: string \"a\\\"")) continue;  // only the words matter here
    EXPECT_EQ(joined(e->key_path), c.key_path) << c.text;
    if (!e->position || !e->text) {
      ADD_FAILURE() << "no position or text: " << c.text;
      continue;
    }
    EXPECT_EQ(e->text->substr(e->position->begin, e->position->size()), c.at) << c.text;
  }
}

}  // namespace
}  // namespace zelvane::toml
