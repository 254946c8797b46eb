// PersistArgs: how a command that holds the store itself keeps its data
// (`mcp`, `serve`, `crash-writer`), and its JSON form. A plain value; any
// thread may copy it. The command line fills the five options of the
// subcommand; the dispatcher fills `ephemeral` and `data_dir` from the global
// options before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace zelvane {

// The words of the fsync policies, in the order of the data directory's
// policy enumeration: always, interval, never.
inline constexpr std::string_view kFsyncPolicyWords[] = {"always", "interval", "never"};

struct PersistArgs {
  bool ephemeral = false;
  std::optional<std::string> data_dir;
  std::string fsync{kFsyncPolicyWords[0]};  // one of kFsyncPolicyWords on the command line
  uint64_t retention = 10000;
  std::optional<uint64_t> memory_budget;
  double half_life = 1000.0;
  uint64_t idle_timeout = 600;

  bool operator==(const PersistArgs&) const = default;
};

// Reads one PersistArgs (object or array form) at the reader's position.
Result<PersistArgs, JsonError> read_persist_args(JsonReader& r);

// "ephemeral" 0 ... "idle_timeout" 6; any other key is skipped.
std::optional<size_t> persist_args_field_visitor(std::string_view key);

// The seven keys in declaration order; absent values and a half_life that is
// not finite as null.
ordered_json persist_args_to_json(const PersistArgs& p);

}  // namespace zelvane
