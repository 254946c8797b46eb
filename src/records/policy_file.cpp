#include "records/policy_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

using policy::File;
constexpr TomlField<File> kFileFields[] = {
    {"brain", FieldMode::kOptional, toml_member<&File::brain, &read_toml_bool>},
    {"race", FieldMode::kOptional, toml_member<&File::race, &read_toml_bool>},
    {"autopilot", FieldMode::kOptional, toml_member<&File::autopilot, &read_toml_bool>},
    {"maintenance_tasks", FieldMode::kOptional, toml_member<&File::maintenance_tasks, &read_toml_bool>},
    {"sampling", FieldMode::kOptional, toml_member<&File::sampling, &read_toml_bool>},
    {"secret_overrides", FieldMode::kOptional, toml_member<&File::secret_overrides, &read_toml_bool>},
    {"data_dir", FieldMode::kOptional, toml_member<&File::data_dir, &read_toml_text>},
};
constexpr TomlRecordShape<File> kFile{"File", kFileFields, true};

}  // namespace

TomlResult<policy::File> read_policy_file(const TomlNode& root) { return read_toml_struct(root, kFile); }

TomlResult<policy::File> read_policy_text(std::string_view text) {
  return read_toml_document<policy::File>(text, read_policy_file);
}

}  // namespace zelvane::toml
