#include "records/prompt_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

constexpr TomlField<prompts::Spec> kPromptSpecFields[] = {
    {"name", FieldMode::kRequired, toml_member<&prompts::Spec::name, &read_toml_text>},
    {"description", FieldMode::kRequired, toml_member<&prompts::Spec::description, &read_toml_text>},
    {"text", FieldMode::kRequired, toml_member<&prompts::Spec::text, &read_toml_text>},
    {"argument", FieldMode::kOptional, toml_member<&prompts::Spec::argument, &read_toml_text>},
    {"argument_description", FieldMode::kOptional, toml_member<&prompts::Spec::argument_description, &read_toml_text>},
    {"label", FieldMode::kOptional, toml_member<&prompts::Spec::label, &read_toml_text>},
};
constexpr TomlRecordShape<prompts::Spec> kPromptSpec{"Spec", kPromptSpecFields, true};

constexpr TomlField<prompts::File> kPromptFileFields[] = {
    {"prompt", FieldMode::kRequired, toml_member<&prompts::File::prompt, &read_prompt_spec_list>},
};
constexpr TomlRecordShape<prompts::File> kPromptFile{"File", kPromptFileFields, false};

}  // namespace

TomlResult<prompts::Spec> read_prompt_spec(const TomlNode& value) { return read_toml_struct(value, kPromptSpec); }

TomlResult<std::vector<prompts::Spec>> read_prompt_spec_list(const TomlNode& value) {
  return read_toml_list<prompts::Spec>(value, read_prompt_spec);
}

TomlResult<prompts::File> read_prompt_file(const TomlNode& root) { return read_toml_struct(root, kPromptFile); }

TomlResult<prompts::File> read_prompt_text(std::string_view text) {
  return read_toml_document<prompts::File>(text, read_prompt_file);
}

}  // namespace zelvane::toml
