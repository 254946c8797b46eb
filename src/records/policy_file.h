// Reader of the machine policy document (policy.toml): the strict record File
// of six optional switches and an optional pinned data directory. Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toml/readers.h"

namespace zelvane::toml::policy {

// Each switch: none (this file says nothing), false (off) or true (allowed).
struct File {
  std::optional<bool> brain;
  std::optional<bool> race;
  std::optional<bool> autopilot;
  std::optional<bool> maintenance_tasks;
  std::optional<bool> sampling;
  std::optional<bool> secret_overrides;
  std::optional<std::string> data_dir;
  bool operator==(const File&) const = default;
};

}  // namespace zelvane::toml::policy

namespace zelvane::toml {

// Root record reader, for read_document_record.
TomlResult<policy::File> read_policy_file(const TomlNode& root);
// Parses and reads a whole policy text.
TomlResult<policy::File> read_policy_text(std::string_view text);

}  // namespace zelvane::toml
