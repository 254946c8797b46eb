#include "records/prompt_file.h"

#include "toml/document.h"

namespace zelvane::toml {

TomlResult<prompts::Spec> read_prompt_spec(const TomlNode& value) {
  static const RecordDecl decl{"Spec",
                               {{"name", FieldMode::kRequired},
                                {"description", FieldMode::kRequired},
                                {"text", FieldMode::kRequired},
                                {"argument", FieldMode::kOptional},
                                {"argument_description", FieldMode::kOptional},
                                {"label", FieldMode::kOptional}},
                               true};
  prompts::Spec prompt;
  auto st = read_toml_record(value, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    switch (field) {
      case 0: return assign_to(prompt.name, read_toml_text(v));
      case 1: return assign_to(prompt.description, read_toml_text(v));
      case 2: return assign_to(prompt.text, read_toml_text(v));
      case 3: return assign_to(prompt.argument, read_toml_text(v));
      case 4: return assign_to(prompt.argument_description, read_toml_text(v));
      default: return assign_to(prompt.label, read_toml_text(v));
    }
  });
  if (!st.ok()) return Err(std::move(st).error());
  return prompt;
}

TomlResult<std::vector<prompts::Spec>> read_prompt_spec_list(const TomlNode& value) {
  return read_toml_list<prompts::Spec>(value, read_prompt_spec);
}

TomlResult<prompts::File> read_prompt_file(const TomlNode& root) {
  static const RecordDecl decl{"File", {{"prompt", FieldMode::kRequired}}, false};
  prompts::File file;
  auto st = read_toml_record(root, decl, [&](size_t, const TomlNode& v) -> TomlStatus {
    return assign_to(file.prompt, read_prompt_spec_list(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return file;
}

TomlResult<prompts::File> read_prompt_text(std::string_view text) {
  return read_toml_document<prompts::File>(text, read_prompt_file);
}

}  // namespace zelvane::toml
