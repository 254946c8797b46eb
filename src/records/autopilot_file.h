// Reader of a repository's autopilot file (zelvane-autopilot.toml): the strict
// records FileShape, Follow and Fork. Applies no defaults or limits: absent
// values stay absent for the loader to fill. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toml/readers.h"

namespace zelvane::toml {

struct Follow {
  std::optional<bool> git_branch;
  bool operator==(const Follow&) const = default;
};

struct Fork {
  std::optional<bool> before_risky;
  std::optional<std::string> check;
  std::optional<uint64_t> timeout_seconds;
  std::optional<uint64_t> max_files;
  std::vector<std::string> extra_rules;
  std::vector<std::string> ignore_rules;
  bool operator==(const Fork&) const = default;
};

struct FileShape {
  std::optional<bool> enabled;
  Follow follow;
  Fork fork;
  bool operator==(const FileShape&) const = default;
};

// Root record reader, for read_document_record.
TomlResult<FileShape> read_autopilot_file(const TomlNode& root);
TomlResult<Follow> read_follow(const TomlNode& value);
TomlResult<Fork> read_fork(const TomlNode& value);
// Parses and reads a whole autopilot file text.
TomlResult<FileShape> read_autopilot_text(std::string_view text);

}  // namespace zelvane::toml
