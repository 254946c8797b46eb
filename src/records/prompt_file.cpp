#include "records/prompt_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

using prompts::Spec;
constexpr TomlField<Spec> kSpecFields[] = {
    {"name", FieldMode::kRequired, toml_member<&Spec::name, &read_toml_text>},
    {"description", FieldMode::kRequired, toml_member<&Spec::description, &read_toml_text>},
    {"text", FieldMode::kRequired, toml_member<&Spec::text, &read_toml_text>},
    {"argument", FieldMode::kOptional, toml_member<&Spec::argument, &read_toml_text>},
    {"argument_description", FieldMode::kOptional, toml_member<&Spec::argument_description, &read_toml_text>},
    {"label", FieldMode::kOptional, toml_member<&Spec::label, &read_toml_text>},
};
constexpr TomlRecordShape<Spec> kSpec{"Spec", kSpecFields, true};

constexpr TomlField<prompts::File> kFileFields[] = {
    {"prompt", FieldMode::kRequired, toml_member<&prompts::File::prompt, &read_prompt_spec_list>},
};
constexpr TomlRecordShape<prompts::File> kFile{"File", kFileFields, false};

}  // namespace

TomlResult<prompts::Spec> read_prompt_spec(const TomlNode& value) { return read_toml_struct(value, kSpec); }

TomlResult<std::vector<prompts::Spec>> read_prompt_spec_list(const TomlNode& value) {
  return read_toml_list<prompts::Spec>(value, read_prompt_spec);
}

TomlResult<prompts::File> read_prompt_file(const TomlNode& root) { return read_toml_struct(root, kFile); }

TomlResult<prompts::File> read_prompt_text(std::string_view text) {
  return read_toml_document<prompts::File>(text, read_prompt_file);
}

}  // namespace zelvane::toml
