// The documents compiled into the program, each parsed on first use and kept
// for the life of the process: the secret rules and the risky-command rules
// with their patterns compiled, the client registry and the prompts. Any
// thread may call these; concurrent first callers parse once. A document that
// does not read never ends the process: the rule sets keep their error text,
// the registry and the prompts are empty lists.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "records/client_registry.h"
#include "records/prompt_file.h"
#include "zelvane/result.h"

namespace zelvane::toml {

// Where the compiled-in documents live under assets/.
inline constexpr std::string_view kSecretRulesAsset = "secret-rules.toml";
inline constexpr std::string_view kRiskyRulesAsset = "risky-commands.toml";
inline constexpr std::string_view kClientRegistryAsset = "clients.toml";
inline constexpr std::string_view kPromptsAsset = "prompts.toml";
// The built-in plan templates, in their listing order, under "plans/<name>.toml".
inline constexpr std::string_view kPlanTemplateNames[] = {"feature", "bugfix", "refactor", "upgrade", "tests"};

// Every rule pattern is compiled by the regular expression engine
// (platform/regex.h), which is loaded with the first pattern that is parsed or
// compiled.

// A pattern whose syntax is known to be good, compiled on first use, once
// (RE2's compile is most of what a short-lived process would otherwise pay
// for the rules). Any thread; concurrent first users compile once.
class LazyPattern {
 public:
  explicit LazyPattern(std::string text);
  ~LazyPattern();
  LazyPattern(const LazyPattern&) = delete;
  LazyPattern& operator=(const LazyPattern&) = delete;

  const std::string& text() const { return text_; }
  // The compiled pattern; check ok(): a pattern can still fail to compile
  // (too large) after its syntax read.
  const re2::RE2& get() const;

 private:
  std::string text_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const re2::RE2> compiled_;
};

// One secret rule. Copies share the pattern and its compiled form.
struct SecretRule {
  std::string id;
  std::string description;
  std::shared_ptr<const LazyPattern> pattern;
  bool value_group = false;
  size_t min_bytes = 0;  // no text shorter than this holds a match (pattern_min_bytes)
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
// compiled-in texts. build_secret_rules parses every pattern and fails with
// the first that does not parse; the cell of the compiled-in rules leaves
// that to each pattern's first compile, since the tests parse every one of
// them at build time (a short text that no rule can match then loads no
// engine at all).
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
