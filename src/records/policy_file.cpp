#include "records/policy_file.h"

#include "toml/document.h"

namespace zelvane::toml {

TomlResult<policy::File> read_policy_file(const TomlNode& root) {
  static const RecordDecl decl{"File",
                               {{"brain", FieldMode::kOptional},
                                {"race", FieldMode::kOptional},
                                {"autopilot", FieldMode::kOptional},
                                {"maintenance_tasks", FieldMode::kOptional},
                                {"sampling", FieldMode::kOptional},
                                {"secret_overrides", FieldMode::kOptional},
                                {"data_dir", FieldMode::kOptional}},
                               true};
  policy::File file;
  std::optional<bool>* switches[] = {&file.brain,    &file.race,     &file.autopilot, &file.maintenance_tasks,
                                     &file.sampling, &file.secret_overrides};
  auto st = read_toml_record(root, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    if (field < 6) return assign_to(*switches[field], read_toml_bool(v));
    return assign_to(file.data_dir, read_toml_text(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return file;
}

TomlResult<policy::File> read_policy_text(std::string_view text) {
  return read_toml_document<policy::File>(text, read_policy_file);
}

}  // namespace zelvane::toml
