#include "records/secret_rule_file.h"

#include "toml/document.h"

namespace zelvane::toml {

TomlResult<secrets::RuleSpec> read_secret_rule(const TomlNode& value) {
  static const RecordDecl decl{"RuleSpec",
                               {{"id", FieldMode::kRequired},
                                {"description", FieldMode::kRequired},
                                {"pattern", FieldMode::kRequired},
                                {"value_group", FieldMode::kDefaulted}},
                               false};
  secrets::RuleSpec rule;
  auto st = read_toml_record(value, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    switch (field) {
      case 0: return assign_to(rule.id, read_toml_text(v));
      case 1: return assign_to(rule.description, read_toml_text(v));
      case 2: return assign_to(rule.pattern, read_toml_text(v));
      default: return assign_to(rule.value_group, read_toml_bool(v));
    }
  });
  if (!st.ok()) return Err(std::move(st).error());
  return rule;
}

TomlResult<std::vector<secrets::RuleSpec>> read_secret_rule_list(const TomlNode& value) {
  return read_toml_list<secrets::RuleSpec>(value, read_secret_rule);
}

TomlResult<secrets::RuleFile> read_secret_rule_file(const TomlNode& root) {
  static const RecordDecl decl{"RuleFile", {{"rule", FieldMode::kRequired}}, false};
  secrets::RuleFile file;
  auto st = read_toml_record(root, decl, [&](size_t, const TomlNode& v) -> TomlStatus {
    return assign_to(file.rule, read_secret_rule_list(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return file;
}

TomlResult<secrets::RuleFile> read_secret_rule_text(std::string_view text) {
  return read_toml_document<secrets::RuleFile>(text, read_secret_rule_file);
}

}  // namespace zelvane::toml
