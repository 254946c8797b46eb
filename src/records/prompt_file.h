// Reader of the compiled-in prompts document: the lenient root File (one
// required list `prompt`) and the strict record Spec of each prompt.
// Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toml/readers.h"

namespace zelvane::toml::prompts {

struct Spec {
  std::string name;
  std::string description;
  std::string text;  // "{project}" stands for the session's namespace
  std::optional<std::string> argument;
  std::optional<std::string> argument_description;
  std::optional<std::string> label;
  bool operator==(const Spec&) const = default;
};

struct File {
  std::vector<Spec> prompt;  // the order in which prompts are offered
};

}  // namespace zelvane::toml::prompts

namespace zelvane::toml {

TomlResult<prompts::File> read_prompt_file(const TomlNode& root);
TomlResult<std::vector<prompts::Spec>> read_prompt_spec_list(const TomlNode& value);
TomlResult<prompts::Spec> read_prompt_spec(const TomlNode& value);
TomlResult<prompts::File> read_prompt_text(std::string_view text);

}  // namespace zelvane::toml
