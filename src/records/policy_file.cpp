#include "records/policy_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

constexpr TomlField<policy::File> kPolicyFileFields[] = {
    {"brain", FieldMode::kOptional, toml_member<&policy::File::brain, &read_toml_bool>},
    {"race", FieldMode::kOptional, toml_member<&policy::File::race, &read_toml_bool>},
    {"autopilot", FieldMode::kOptional, toml_member<&policy::File::autopilot, &read_toml_bool>},
    {"maintenance_tasks", FieldMode::kOptional, toml_member<&policy::File::maintenance_tasks, &read_toml_bool>},
    {"sampling", FieldMode::kOptional, toml_member<&policy::File::sampling, &read_toml_bool>},
    {"secret_overrides", FieldMode::kOptional, toml_member<&policy::File::secret_overrides, &read_toml_bool>},
    {"data_dir", FieldMode::kOptional, toml_member<&policy::File::data_dir, &read_toml_text>},
};
constexpr TomlRecordShape<policy::File> kPolicyFile{"File", kPolicyFileFields, true};

}  // namespace

TomlResult<policy::File> read_policy_file(const TomlNode& root) { return read_toml_struct(root, kPolicyFile); }

TomlResult<policy::File> read_policy_text(std::string_view text) {
  return read_toml_document<policy::File>(text, read_policy_file);
}

}  // namespace zelvane::toml
