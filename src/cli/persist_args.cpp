// Completing a subcommand's persistence options with the global ones.
#include "cli/persist_args.h"

#include <utility>

#include "cli/command.h"

namespace zelvane {

PersistArgs resolve_persist_args(const GlobalArgs& global, PersistArgs own) {
  own.ephemeral = global.ephemeral;
  own.data_dir = global.data_dir;
  return own;
}

}  // namespace zelvane
