// The command line and the shared daemon: making sure the daemon of the data
// directory runs (starting it under the spinner), `zelvane stop` and
// `zelvane watch`. Each runs on the command's thread and blocks on a single-threaded
// runtime of its own for its requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/command.h"
#include "commands/context.h"
#include "commands/output.h"
#include "platform/env.h"
#include "records/endpoint.h"
#include "render/style.h"
#include "zelvane/result.h"

namespace zelvane::commands {

// The idle timeout of a daemon that a command-line command starts.
inline constexpr uint64_t kCommandDaemonIdleSeconds = 600;

// The endpoint of the daemon that serves `dir`, started when none runs; or
// the text of the version clash or of the failed start.
Result<Endpoint, std::string> ensure_daemon(const std::filesystem::path& dir, render::ColourChoice choice,
                                            platform::Env& env = platform::Env::system());

// `zelvane stop`: the outcome line on standard output.
CommandStatus stop_command(Output& out, const GlobalArgs& global, platform::Env& env = platform::Env::system());

// `zelvane watch [--count N]`: follows the daemon's events, waiting for a
// daemon when none runs (never starting one).
CommandStatus watch_command(Output& out, const GlobalArgs& global, std::optional<uint64_t> count,
                            const OutputStyle& style, platform::Env& env = platform::Env::system());

}  // namespace zelvane::commands
