#include "records/risky_rule_file.h"

#include "toml/document.h"

namespace zelvane::toml {

TomlResult<risky::RuleSpec> read_risky_rule(const TomlNode& value) {
  static const RecordDecl decl{"RuleSpec",
                               {{"name", FieldMode::kRequired},
                                {"family", FieldMode::kRequired},
                                {"pattern", FieldMode::kRequired},
                                {"example", FieldMode::kRequired}},
                               false};
  risky::RuleSpec rule;
  std::string* fields[] = {&rule.name, &rule.family, &rule.pattern, &rule.example};
  auto st = read_toml_record(value, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    return assign_to(*fields[field], read_toml_text(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return rule;
}

TomlResult<std::vector<risky::RuleSpec>> read_risky_rule_list(const TomlNode& value) {
  return read_toml_list<risky::RuleSpec>(value, read_risky_rule);
}

TomlResult<risky::File> read_risky_rule_file(const TomlNode& root) {
  static const RecordDecl decl{"File", {{"rule", FieldMode::kRequired}}, false};
  risky::File file;
  auto st = read_toml_record(root, decl, [&](size_t, const TomlNode& v) -> TomlStatus {
    return assign_to(file.rule, read_risky_rule_list(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return file;
}

TomlResult<risky::File> read_risky_rule_text(std::string_view text) {
  return read_toml_document<risky::File>(text, read_risky_rule_file);
}

}  // namespace zelvane::toml
