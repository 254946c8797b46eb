// Reader of the compiled-in secret rules document: the lenient records
// RuleFile (one required list `rule`) and RuleSpec. Patterns are not compiled
// here. Stateless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toml/readers.h"

namespace zelvane::toml::secrets {

struct RuleSpec {
  std::string id;
  std::string description;
  std::string pattern;
  bool value_group = false;
  bool operator==(const RuleSpec&) const = default;
};

struct RuleFile {
  std::vector<RuleSpec> rule;  // document order
};

}  // namespace zelvane::toml::secrets

namespace zelvane::toml {

TomlResult<secrets::RuleFile> read_secret_rule_file(const TomlNode& root);
TomlResult<std::vector<secrets::RuleSpec>> read_secret_rule_list(const TomlNode& value);
TomlResult<secrets::RuleSpec> read_secret_rule(const TomlNode& value);
TomlResult<secrets::RuleFile> read_secret_rule_text(std::string_view text);

}  // namespace zelvane::toml
