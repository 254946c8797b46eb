#include "records/risky_rules.h"

#include <algorithm>

#include "platform/regex.h"

namespace zelvane::toml {

RiskyRuleSet builtin_rules_copy() { return builtin_risky_rules(); }

RiskyRuleSet compile_project_rules(std::span<const std::string> extra_rules,
                                   std::span<const std::string> ignore_rules) {
  const RiskyRuleSet& builtin = builtin_risky_rules();
  if (!builtin.ok()) return Err(builtin.error());
  std::vector<RiskyRule> rules;
  for (const RiskyRule& rule : *builtin) {
    if (std::find(ignore_rules.begin(), ignore_rules.end(), rule.name) == ignore_rules.end()) {
      rules.push_back(rule);
    }
  }
  for (const std::string& pattern : extra_rules.first(std::min(extra_rules.size(), kMaxProjectRules))) {
    auto compiled = compile_rule_pattern(pattern);
    if (!compiled.ok()) return Err(std::move(compiled).error());
    rules.push_back(RiskyRule{std::string(kProjectRuleName), std::string(kProjectRuleFamily), pattern, "",
                              std::move(compiled).value()});
  }
  return rules;
}

std::string_view searched_command(std::string_view command) {
  size_t end = std::min(command.size(), kSearchedCommandBytes);
  // Continuation bytes (10xxxxxx) belong to the character that began before.
  while (end < command.size() && (static_cast<unsigned char>(command[end]) & 0xC0) == 0x80) ++end;
  return command.substr(0, end);
}

const RiskyRule* first_matching_rule(std::span<const RiskyRule> rules, std::string_view command) {
  const std::string_view searched = searched_command(command);
  const platform::RegexEngine& engine = platform::regex_engine();
  for (const RiskyRule& rule : rules) {
    if (engine.found(*rule.compiled, searched)) return &rule;
  }
  return nullptr;
}

}  // namespace zelvane::toml
