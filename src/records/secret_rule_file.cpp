#include "records/secret_rule_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

using secrets::RuleSpec;
constexpr TomlField<RuleSpec> kRuleFields[] = {
    {"id", FieldMode::kRequired, toml_member<&RuleSpec::id, &read_toml_text>},
    {"description", FieldMode::kRequired, toml_member<&RuleSpec::description, &read_toml_text>},
    {"pattern", FieldMode::kRequired, toml_member<&RuleSpec::pattern, &read_toml_text>},
    {"value_group", FieldMode::kDefaulted, toml_member<&RuleSpec::value_group, &read_toml_bool>},
};
constexpr TomlRecordShape<RuleSpec> kRule{"RuleSpec", kRuleFields, false};

constexpr TomlField<secrets::RuleFile> kFileFields[] = {
    {"rule", FieldMode::kRequired, toml_member<&secrets::RuleFile::rule, &read_secret_rule_list>},
};
constexpr TomlRecordShape<secrets::RuleFile> kFile{"RuleFile", kFileFields, false};

}  // namespace

TomlResult<secrets::RuleSpec> read_secret_rule(const TomlNode& value) { return read_toml_struct(value, kRule); }

TomlResult<std::vector<secrets::RuleSpec>> read_secret_rule_list(const TomlNode& value) {
  return read_toml_list<secrets::RuleSpec>(value, read_secret_rule);
}

TomlResult<secrets::RuleFile> read_secret_rule_file(const TomlNode& root) { return read_toml_struct(root, kFile); }

TomlResult<secrets::RuleFile> read_secret_rule_text(std::string_view text) {
  return read_toml_document<secrets::RuleFile>(text, read_secret_rule_file);
}

}  // namespace zelvane::toml
