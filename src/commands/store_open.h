// The store of a command that holds it itself (`mcp`, `serve`,
// `crash-writer`): the command's persistence options completed with the
// global ones, then resolved into a data directory (the machine policy's pin,
// the environment, the project, the per-user directory) and typed options for
// the data-directory layer. Runs on the command's thread; the store it yields
// may be used from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "persist/open.h"
#include "platform/env.h"
#include "records/persist_args.h"
#include "zelvane/result.h"
#include "zelvane/store.h"

namespace zelvane {

// The record a command uses: the subcommand's own five options as they are,
// with `ephemeral` and `data_dir` copied from the global options.
PersistArgs resolve_persist_args(const GlobalArgs& global, PersistArgs own);

// "always", "interval" or "never" in any ASCII letter case; nothing else.
std::optional<persist::FsyncPolicy> parse_fsync_policy(std::string_view text);

struct OpenedStore {
  std::shared_ptr<BranchStore> store;
  std::shared_ptr<persist::Store> persist;  // null for an in-memory store
  std::string summary;                      // where the data lives and what was recovered
};

// In memory for `ephemeral`, else the named or resolved data directory.
// Errors are the texts to print.
Result<OpenedStore, std::string> open_command_store(const PersistArgs& args,
                                                    platform::Env& env = platform::Env::system());

}  // namespace zelvane
