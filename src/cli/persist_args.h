// PersistArgs: how a command that holds the store itself keeps its data
// (`mcp`, `serve`, `crash-writer`). A plain value; any thread may copy it.
// The command line fills the five options of the subcommand; the dispatcher
// fills `ephemeral` and `data_dir` from the global options before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvane {

struct GlobalArgs;

struct PersistArgs {
  bool ephemeral = false;
  std::optional<std::string> data_dir;
  std::string fsync = "always";  // "always", "interval" or "never" on the command line
  uint64_t retention = 10000;
  std::optional<uint64_t> memory_budget;
  double half_life = 1000.0;
  uint64_t idle_timeout = 600;

  bool operator==(const PersistArgs&) const = default;
};

// The record a command uses: the subcommand's own five options as they are,
// with `ephemeral` and `data_dir` copied from the global options.
PersistArgs resolve_persist_args(const GlobalArgs& global, PersistArgs own);

}  // namespace zelvane
