// The documents compiled into the program, each parsed on first use and kept
// for the life of the process: the secret rules and the risky-command rules
// with their patterns compiled, the client registry and the prompts. Any
// thread may call these; concurrent first callers parse once. A document that
// does not read never ends the process: the rule sets keep their error text,
// the registry and the prompts are empty lists.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/client_registry.h"
#include "records/prompt_file.h"
#include "zelvane/result.h"

namespace re2 {
class RE2;
}

namespace zelvane::toml {

// Where the compiled-in documents live under assets/.
inline constexpr std::string_view kSecretRulesAsset = "secret-rules.toml";
inline constexpr std::string_view kRiskyRulesAsset = "risky-commands.toml";
inline constexpr std::string_view kClientRegistryAsset = "clients.toml";
inline constexpr std::string_view kPromptsAsset = "prompts.toml";
// The built-in plan templates, in their listing order, under "plans/<name>.toml".
inline constexpr std::string_view kPlanTemplateNames[] = {"feature", "bugfix", "refactor", "upgrade", "tests"};

// One compiled secret rule. Copies share the compiled pattern.
struct SecretRule {
  std::string id;
  std::string description;
  std::shared_ptr<const re2::RE2> pattern;
  bool value_group = false;
};

// One compiled risky-command rule; `compiled` is "(?i)" followed by `pattern`.
struct RiskyRule {
  std::string name;
  std::string family;
  std::string pattern;
  std::string example;
  std::shared_ptr<const re2::RE2> compiled;
};

using SecretRuleSet = Result<std::vector<SecretRule>, std::string>;
using RiskyRuleSet = Result<std::vector<RiskyRule>, std::string>;

// The bytes of a compiled-in document (empty when it was not compiled in).
std::string_view compiled_in_text(std::string_view asset);

// Building each value from a text; the cells below run these once on the
// compiled-in texts.
SecretRuleSet build_secret_rules(std::string_view text);
RiskyRuleSet build_risky_rules(std::string_view text);
// "(?i)" followed by `pattern`, or "`{pattern}` is not a valid pattern: {why}".
Result<std::shared_ptr<const re2::RE2>, std::string> compile_rule_pattern(std::string_view pattern);
// The registry's clients, or "the compiled-in client registry is malformed: {}".
Result<std::vector<Client>, std::string> parse_registry(std::string_view text);
// The prompts, or the rendered reading error.
Result<std::vector<prompts::Spec>, std::string> parse_prompts(std::string_view text);

// The once-per-process cells.
const SecretRuleSet& secret_rule_set();
const RiskyRuleSet& builtin_risky_rules();
const std::vector<Client>& registry_client_list();   // empty when it does not read
const std::vector<prompts::Spec>& prompt_spec_list();  // empty when it does not read

}  // namespace zelvane::toml
