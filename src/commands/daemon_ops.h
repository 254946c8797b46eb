// Store operations of the command line through the shared daemon: the
// command completed with what only this machine knows, sent to the daemon's
// store-operation route as one Call, its facts checked and reported, its answer printed.
// Runs on the command's thread with standard output locked by the
// dispatcher; blocks on a single-threaded runtime of its own.
#pragma once

#include "cli/command.h"
#include "commands/context.h"
#include "commands/output.h"
#include "platform/env.h"
#include "render/style.h"

namespace zelvane::commands {

// One store operation through the daemon: the command completed with what
// only this machine knows (source hashes, a plan file's tasks, the acceptance
// run of `task done`), POSTed to the daemon, its facts checked against the project's
// files and reported, and its answer printed.
CommandStatus run_via_daemon(const GlobalArgs& global, const Command& command, Output& out, const OutputStyle& style,
                             render::ColourChoice choice, platform::Env& env = platform::Env::system());

}  // namespace zelvane::commands
