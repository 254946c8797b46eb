#include "records/secret_rule_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

constexpr TomlField<secrets::RuleSpec> kSecretRuleFields[] = {
    {"id", FieldMode::kRequired, toml_member<&secrets::RuleSpec::id, &read_toml_text>},
    {"description", FieldMode::kRequired, toml_member<&secrets::RuleSpec::description, &read_toml_text>},
    {"pattern", FieldMode::kRequired, toml_member<&secrets::RuleSpec::pattern, &read_toml_text>},
    {"value_group", FieldMode::kDefaulted, toml_member<&secrets::RuleSpec::value_group, &read_toml_bool>},
};
constexpr TomlRecordShape<secrets::RuleSpec> kSecretRule{"RuleSpec", kSecretRuleFields, false};

constexpr TomlField<secrets::RuleFile> kSecretFileFields[] = {
    {"rule", FieldMode::kRequired, toml_member<&secrets::RuleFile::rule, &read_secret_rule_list>},
};
constexpr TomlRecordShape<secrets::RuleFile> kSecretFile{"RuleFile", kSecretFileFields, false};

}  // namespace

TomlResult<secrets::RuleSpec> read_secret_rule(const TomlNode& value) { return read_toml_struct(value, kSecretRule); }

TomlResult<std::vector<secrets::RuleSpec>> read_secret_rule_list(const TomlNode& value) {
  return read_toml_list<secrets::RuleSpec>(value, read_secret_rule);
}

TomlResult<secrets::RuleFile> read_secret_rule_file(const TomlNode& root) { return read_toml_struct(root, kSecretFile); }

TomlResult<secrets::RuleFile> read_secret_rule_text(std::string_view text) {
  return read_toml_document<secrets::RuleFile>(text, read_secret_rule_file);
}

}  // namespace zelvane::toml
