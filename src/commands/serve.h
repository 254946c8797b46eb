// The server commands that the dispatcher runs itself rather than through a
// store-operation handler (here: crash-writer). Each runs on the calling
// thread until it ends and gives nothing or the error text that the
// dispatcher prints.
#pragma once

#include <string>

#include "cli/command.h"
#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane {

// `zelvane serve`: refuses --ephemeral, opens the data directory, prints the
// opener's summary and serves it until the daemon stops.
Status<std::string> run_serve(const GlobalArgs& global, const command::Serve& args,
                              platform::Env& env = platform::Env::system());

// `zelvane crash-writer`: opens the command's store, then commits
// "key:{:08}" = "value {}" on "main" for i = 0 .. limit-1, forcing the log to
// disk after each commit and only then appending the commit's id (64
// lowercase hex digits and a line feed, in one write) to the progress file.
// Every complete line of that file therefore names a commit that had reached
// the disk as far as the fsync policy forces it. Meant to be killed; `limit`
// bounds the loop, and Ctrl-C or SIGTERM ends it between two commits with
// "interrupted after {} commit(s)". Holds the data directory's lock until it returns. `env`
// must outlive the call.
Status<std::string> run_crash_writer(const GlobalArgs& global, const command::CrashWriter& args,
                                     platform::Env& env = platform::Env::system());

}  // namespace zelvane
