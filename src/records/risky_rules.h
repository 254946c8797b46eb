// The risky-command rule set in force for one project, and the matching of one
// command line against a rule set. Built on the compiled-in rules
// (compiled_in.h). Any thread; compiled patterns are shared read-only and RE2
// lets several threads search one pattern at once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/compiled_in.h"

namespace zelvane::toml {

// How many of a project's `extra_rules` are used; later entries are ignored.
inline constexpr size_t kMaxProjectRules = 50;
// How much of a command line is searched: this many bytes, extended to the end
// of the character that straddles the limit.
inline constexpr size_t kSearchedCommandBytes = 16384;
// Name and family of a project's own pattern.
inline constexpr std::string_view kProjectRuleName = "project";
inline constexpr std::string_view kProjectRuleFamily = "this project's own rules";

// A copy of the compiled-in rules in document order, or their error text.
RiskyRuleSet builtin_rules_copy();

// The compiled-in rules less those named exactly in `ignore_rules`, then one
// rule named "project" per entry among the first kMaxProjectRules of
// `extra_rules`. The first entry that does not compile fails the whole set
// with "`{}` is not a valid pattern: {}".
RiskyRuleSet compile_project_rules(std::span<const std::string> extra_rules,
                                   std::span<const std::string> ignore_rules);

// The first rule whose pattern is found in the searched part of `command`, or
// null. The pointer is into `rules`.
const RiskyRule* first_matching_rule(std::span<const RiskyRule> rules, std::string_view command);

// The part of `command` that is searched (see kSearchedCommandBytes).
std::string_view searched_command(std::string_view command);

}  // namespace zelvane::toml
