// Reader of the compiled-in risky-command rules document: the lenient records
// File (one required list `rule`) and RuleSpec of four required texts.
// Patterns are not compiled here. Stateless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toml/readers.h"

namespace zelvane::toml::risky {

struct RuleSpec {
  std::string name;
  std::string family;
  std::string pattern;
  std::string example;
  bool operator==(const RuleSpec&) const = default;
};

struct File {
  std::vector<RuleSpec> rule;  // document order: the order of matching
};

}  // namespace zelvane::toml::risky

namespace zelvane::toml {

TomlResult<risky::File> read_risky_rule_file(const TomlNode& root);
TomlResult<std::vector<risky::RuleSpec>> read_risky_rule_list(const TomlNode& value);
TomlResult<risky::RuleSpec> read_risky_rule(const TomlNode& value);
TomlResult<risky::File> read_risky_rule_text(std::string_view text);

}  // namespace zelvane::toml
