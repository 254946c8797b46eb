#include "records/risky_rule_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

constexpr TomlField<risky::RuleSpec> kRiskyRuleFields[] = {
    {"name", FieldMode::kRequired, toml_member<&risky::RuleSpec::name, &read_toml_text>},
    {"family", FieldMode::kRequired, toml_member<&risky::RuleSpec::family, &read_toml_text>},
    {"pattern", FieldMode::kRequired, toml_member<&risky::RuleSpec::pattern, &read_toml_text>},
    {"example", FieldMode::kRequired, toml_member<&risky::RuleSpec::example, &read_toml_text>},
};
constexpr TomlRecordShape<risky::RuleSpec> kRiskyRule{"RuleSpec", kRiskyRuleFields, false};

constexpr TomlField<risky::File> kRiskyFileFields[] = {
    {"rule", FieldMode::kRequired, toml_member<&risky::File::rule, &read_risky_rule_list>},
};
constexpr TomlRecordShape<risky::File> kRiskyFile{"File", kRiskyFileFields, false};

}  // namespace

TomlResult<risky::RuleSpec> read_risky_rule(const TomlNode& value) { return read_toml_struct(value, kRiskyRule); }

TomlResult<std::vector<risky::RuleSpec>> read_risky_rule_list(const TomlNode& value) {
  return read_toml_list<risky::RuleSpec>(value, read_risky_rule);
}

TomlResult<risky::File> read_risky_rule_file(const TomlNode& root) { return read_toml_struct(root, kRiskyFile); }

TomlResult<risky::File> read_risky_rule_text(std::string_view text) {
  return read_toml_document<risky::File>(text, read_risky_rule_file);
}

}  // namespace zelvane::toml
