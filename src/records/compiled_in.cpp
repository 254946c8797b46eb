/*
 * Builds the program's rule sets, client list and prompts from TOML texts. The build and parse
 * functions work on the text they are given and keep no state, so they can run on other texts too.
 * The four accessors at the end feed them the embedded texts and hold each result in a
 * function-local static cell, which is why they can return references. Risky patterns are compiled
 * while their rules are built, whereas secret patterns wait inside a LazyPattern until get() is
 * called.
 */
#include "records/compiled_in.h"

#include "base/once_value.h"
#include "platform/regex.h"
#include "records/pattern_min_bytes.h"
#include "records/risky_rule_file.h"
#include "records/secret_rule_file.h"
#include "zelvane_assets.h"

namespace zelvane::toml {
namespace {

// The rules of a secret rules document, each pattern's syntax checked when
// `check_syntax`.
SecretRuleSet read_secret_rules(std::string_view text, bool check_syntax) {
  auto file = read_secret_rule_text(text);
  if (!file.ok()) return Err(render_toml_error(file.error()));
  std::vector<SecretRule> rules;
  // Only the syntax is checked here (a parse, no compile): each pattern is
  // compiled when a text first needs it.
  for (auto& decl : file->rule) {
    if (check_syntax) {
      // The first bad pattern ends the whole build, with the rule's id in front of the reason, so
      // no partial rule set is returned.
      if (auto why = platform::regex_engine().syntax_error(decl.pattern)) return Err("rule `" + decl.id + "`: " + *why);
    }
    // Must be computed before the next statement, which moves the pattern text out of `decl`.
    const size_t min_bytes = pattern_min_bytes(decl.pattern);
    rules.push_back(SecretRule{std::move(decl.id), std::move(decl.description),
                               std::make_shared<const LazyPattern>(std::move(decl.pattern)), decl.value_group,
                               min_bytes});
  }
  return rules;
}

}  // namespace

LazyPattern::LazyPattern(std::string text) : text_(std::move(text)) {}
LazyPattern::~LazyPattern() = default;

const re2::RE2& LazyPattern::get() const {
  // compiled_ is written only inside call_once, so later readers need no lock. The reference
  // returned below lives as long as this LazyPattern, so a caller must keep the rule's shared
  // pointer while using it.
  std::call_once(once_, [this] { compiled_ = platform::regex_engine().compile(text_); });
  return *compiled_;
}

std::string_view compiled_in_text(std::string_view asset) {
  return assets::find(asset).value_or(std::string_view{});
}

SecretRuleSet build_secret_rules(std::string_view text) { return read_secret_rules(text, true); }

Result<std::shared_ptr<const re2::RE2>, std::string> compile_rule_pattern(std::string_view pattern) {
  // The prefix makes the match ignore case. The error below quotes the pattern as it was passed
  // in, without the prefix.
  auto re = platform::regex_engine().compile("(?i)" + std::string(pattern));
  if (!re->ok()) return Err("`" + std::string(pattern) + "` is not a valid pattern: " + re->error());
  return re;
}

RiskyRuleSet build_risky_rules(std::string_view text) {
  auto file = read_risky_rule_text(text);
  if (!file.ok()) return Err("the compiled-in autopilot rules are malformed: " + render_toml_error(file.error()));
  std::vector<RiskyRule> rules;
  for (auto& decl : file->rule) {
    auto re = compile_rule_pattern(decl.pattern);
    if (!re.ok()) return Err(std::move(re).error());
    // The rule keeps the pattern as written, without the case prefix. The moves must come after
    // the compile above, which reads the pattern from `decl`.
    rules.push_back(RiskyRule{std::move(decl.name), std::move(decl.family), std::move(decl.pattern),
                              std::move(decl.example), std::move(re).value()});
  }
  return rules;
}

Result<std::vector<Client>, std::string> parse_registry(std::string_view text) {
  auto registry = read_registry_text(text);
  if (!registry.ok()) {
    return Err("the compiled-in client registry is malformed: " + render_toml_error(registry.error()));
  }
  return std::move(registry->client);
}

Result<std::vector<prompts::Spec>, std::string> parse_prompts(std::string_view text) {
  auto file = read_prompt_text(text);
  if (!file.ok()) return Err(render_toml_error(file.error()));
  return std::move(file->prompt);
}

const SecretRuleSet& secret_rule_set() {
  // With the check off, a pattern that does not parse still yields a rule here, and the failure
  // shows up as ok() being false on what get() returns.
  static OnceValue<SecretRuleSet> cell([] { return read_secret_rules(compiled_in_text(kSecretRulesAsset), false); });
  return cell.get();
}

const RiskyRuleSet& builtin_risky_rules() {
  static OnceValue<RiskyRuleSet> cell([] { return build_risky_rules(compiled_in_text(kRiskyRulesAsset)); });
  return cell.get();
}

const std::vector<Client>& registry_client_list() {
  static OnceValue<std::vector<Client>> cell([] {
    // The error text is dropped here, so the list alone cannot tell a malformed registry from an
    // empty one; parse_registry returns the reason.
    return parse_registry(compiled_in_text(kClientRegistryAsset)).value_or(std::vector<Client>{});
  });
  return cell.get();
}

const std::vector<prompts::Spec>& prompt_spec_list() {
  static OnceValue<std::vector<prompts::Spec>> cell([] {
    return parse_prompts(compiled_in_text(kPromptsAsset)).value_or(std::vector<prompts::Spec>{});
  });
  return cell.get();
}

}  // namespace zelvane::toml
