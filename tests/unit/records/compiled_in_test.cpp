// Every compiled-in document reads and every pattern in it compiles; the
// once-per-process cells parse once and keep failures as the owners expect.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <thread>

#include "records/compiled_in.h"
#include "records/plan_file.h"
#include "records/policy_file.h"
#include "zelvane_assets.h"

namespace zelvane::toml {
namespace {

TEST(CompiledIn, EveryTomlAssetReadsWithItsReader) {
  size_t documents = 0;
  for (const auto& asset : assets::all()) {
    if (!asset.path.ends_with(".toml")) continue;
    ++documents;
    std::string problem;
    if (asset.path == kSecretRulesAsset) {
      auto r = build_secret_rules(asset.bytes);
      if (!r.ok()) problem = r.error();
    } else if (asset.path == kRiskyRulesAsset) {
      auto r = build_risky_rules(asset.bytes);
      if (!r.ok()) problem = r.error();
    } else if (asset.path == kClientRegistryAsset) {
      auto r = parse_registry(asset.bytes);
      if (!r.ok()) problem = r.error();
    } else if (asset.path == kPromptsAsset) {
      auto r = parse_prompts(asset.bytes);
      if (!r.ok()) problem = r.error();
    } else if (asset.path.starts_with("plans/")) {
      auto r = read_plan_text(asset.bytes);
      if (!r.ok()) problem = render_toml_error(r.error());
    } else {
      problem = "no reader knows this compiled-in document";
    }
    EXPECT_EQ(problem, "") << asset.path;
  }
  EXPECT_EQ(documents, 9u);
}

TEST(CompiledIn, SecretRulesCompileInDocumentOrder) {
  const SecretRuleSet& set = secret_rule_set();
  ASSERT_TRUE(set.ok()) << set.error();
  std::vector<std::string> ids;
  for (const auto& rule : *set) {
    ids.push_back(rule.id);
    EXPECT_TRUE(rule.pattern->get().ok());
    EXPECT_EQ(rule.value_group, rule.id == "assigned-secret");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"private-key", "aws-access-key", "github-token", "gitlab-token",
                                           "slack-token", "stripe-key", "google-api-key", "npm-token", "pypi-token",
                                           "sk-api-key", "jwt", "assigned-secret", "url-password", "azure-key",
                                           "authorization-header", "assigned-hex-secret"}));
  EXPECT_EQ((*set)[9].description, "an API key of the `sk-` form several model providers use");
  const auto first_match = [&](const std::string& text) -> std::string {
    for (const auto& rule : *set) {
      if (RE2::PartialMatch(text, rule.pattern->get())) return rule.id;
    }
    return "";
  };
  EXPECT_EQ(first_match("-----BEGIN OPENSSH PRIVATE KEY-----"), "private-key");
  EXPECT_EQ(first_match("key AKIAABCDEFGHIJKLMNOP here"), "aws-access-key");
  EXPECT_EQ(first_match("ghp_" + std::string(36, 'a')), "github-token");
  EXPECT_EQ(first_match("xoxb-1234567890-abc"), "slack-token");
  EXPECT_EQ(first_match("api_key = Ab3dEf6hIj9kLm2n"), "assigned-secret");
  EXPECT_EQ(first_match("nothing to see"), "");
}

TEST(CompiledIn, RiskyRulesMatchTheirOwnExamplesFirst) {
  const RiskyRuleSet& set = builtin_risky_rules();
  ASSERT_TRUE(set.ok()) << set.error();
  std::vector<std::string> names;
  for (const auto& rule : *set) names.push_back(rule.name);
  EXPECT_EQ(names, (std::vector<std::string>{"migration", "recursive-delete", "overwrite-in-place", "history-rewrite",
                                             "dependency-change", "database-shell", "destructive-sql"}));
  for (const auto& rule : *set) {
    std::string first;
    for (const auto& other : *set) {
      if (RE2::PartialMatch(rule.example, *other.compiled)) {
        first = other.name;
        break;
      }
    }
    EXPECT_EQ(first, rule.name) << rule.example;
  }
  EXPECT_EQ(set->back().pattern,
            "(^|[\\s;&|(\\x27\"])(drop\\s+(table|database|schema|index|view)|truncate\\s+(table\\s+)?[a-z_]|"
            "delete\\s+from\\s+[a-z_\"`\\[]|alter\\s+table\\s+\\S+\\s+drop)");
  EXPECT_TRUE(RE2::PartialMatch("GIT PUSH --FORCE", *(*set)[3].compiled));
}

TEST(CompiledIn, RegistryHoldsTheSixteenClients) {
  const std::vector<Client>& clients = registry_client_list();
  std::vector<std::string> ids;
  for (const auto& c : clients) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "cursor", "codex", "gemini-cli", "grok", "cline",
                                           "opencode", "qwen-code", "kiro", "copilot-cli", "devin", "windsurf", "zed",
                                           "vscode", "factory-droid", "openhands"}));
  const Client& claude = clients[0];
  ASSERT_TRUE(claude.cli && claude.file && claude.hooks && claude.instructions);
  EXPECT_EQ(claude.cli->add,
            (std::vector<std::string>{"mcp", "add", "{scope}", "{name}", "--", "{command}", "{args}"}));
  EXPECT_EQ(claude.cli->remove, (std::vector<std::string>{"mcp", "remove", "{name}", "{scope}"}));
  EXPECT_FALSE(claude.file->user.has_value());
  EXPECT_EQ(claude.hooks->project_local, ".claude/settings.local.json");
  EXPECT_EQ(std::get<std::vector<std::string>>(clients[5].detect_dirs.v).size(), 4u);
  EXPECT_EQ(clients[6].file->command_style, CommandStyle::kArray);
  EXPECT_EQ(clients[9].file->extra->at("tools"), (TomlValue{TomlValue::Array{TomlValue{std::string("*")}}}));
  EXPECT_FALSE(clients[1].cli.has_value());
  EXPECT_EQ(clients[12].file->overrides.size(), 2u);
  EXPECT_EQ(clients[2].cli->scope_user, std::vector<std::string>{});
  EXPECT_FALSE(clients[2].cli->scope_project.has_value());
}

TEST(CompiledIn, PromptsAndPlanTemplates) {
  std::vector<std::string> names;
  for (const auto& p : prompt_spec_list()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"resume", "handoff", "review-decisions", "tidy-memory", "next-task"}));
  EXPECT_EQ(prompt_spec_list()[1].label, "Make sure the handoff mentions");
  EXPECT_FALSE(prompt_spec_list()[2].argument.has_value());
  const size_t tasks[] = {5, 4, 4, 4, 4};
  for (size_t i = 0; i < 5; ++i) {
    const std::string path = "plans/" + std::string(kPlanTemplateNames[i]) + ".toml";
    auto plan = read_plan_text(compiled_in_text(path));
    ASSERT_TRUE(plan.ok()) << path;
    EXPECT_EQ(plan->task.size(), tasks[i]) << path;
    EXPECT_TRUE(compiled_in_text(path).ends_with("\n") && !compiled_in_text(path).ends_with("\n\n"));
  }
  EXPECT_EQ(read_plan_text(compiled_in_text("plans/feature.toml"))->task[4].accept, "");
}

TEST(CompiledIn, DocumentsThatDoNotReadBecomeTheirFailureValues) {
  const auto reg = parse_registry("client = 1\n");
  ASSERT_FALSE(reg.ok());
  EXPECT_TRUE(reg.error().starts_with("the compiled-in client registry is malformed: ")) << reg.error();
  EXPECT_TRUE(build_risky_rules("").error().starts_with("the compiled-in autopilot rules are malformed: "));
  EXPECT_TRUE(build_risky_rules("rule = [['n', 'f', '(', 'e']]\n").error().starts_with("`(` is not a valid pattern: "));
  EXPECT_TRUE(build_secret_rules("rule = [['x', 'd', '[']]\n").error().starts_with("rule `x`: "));
  EXPECT_FALSE(parse_prompts("[[prompt]]\nname = 'n'\n").ok());
  EXPECT_EQ(compile_rule_pattern("").value()->pattern(), "(?i)");
}

TEST(CompiledIn, ConcurrentFirstReadersShareOneValue) {
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = i % 2 ? static_cast<const void*>(&registry_client_list())
                                                 : static_cast<const void*>(&prompt_spec_list()); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]);
}

}  // namespace
}  // namespace zelvane::toml
