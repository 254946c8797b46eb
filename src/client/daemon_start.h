// Finding, starting and stopping the daemon of a data directory from a client
// (the command line, the stdio proxy): the running daemon's endpoint with the
// version check, the detached start and the wait for its port with the texts
// of a failed start, the command that launches this program, and the stop
// through the shutdown route. Blocking code on the caller's thread; callers inside an
// asynchronous runtime run it on the blocking pool. No locks, no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/env.h"
#include "records/endpoint.h"
#include "zelvane/result.h"

namespace zelvane::client {

// A daemon of another version owns the directory.
struct VersionClash {
  std::string running;  // its version, "unknown" when its endpoint names none
  std::string dir;      // the data directory as shown
};

// Why a daemon could not be had.
struct StartError {
  std::variant<std::string, VersionClash> value;  // a plain message, or the clash
  bool start_failure = false;  // a plain message that reads "cannot start the Zelvane daemon: {}"
};
std::string start_error_text(const StartError& error);

// The daemon that holds `dir`: none; its endpoint (the port may still be
// absent or 0 while it starts); or the clash when it is of another version.
Result<std::optional<Endpoint>, StartError> running_daemon_version(const std::filesystem::path& dir,
                                                                   platform::Env& env = platform::Env::system());

// True when the endpoint names a port to connect to.
bool endpoint_serves(const Endpoint& endpoint);

// The program and leading arguments that run this program's command line.
struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;
  // What a client registration puts after its subcommand (`mcp`); empty
  // everywhere else.
  std::vector<std::string> after = {};
};
// ZELVANE_LAUNCH when it is a non-empty JSON array of strings; else this
// executable, or for a Python interpreter the `zelvane` script beside it (in
// its folder, then its bin folder); else `zelvane` on PATH; else "zelvane".
LaunchCommand launch_command(platform::Env& env = platform::Env::system());

// The first `<dir>/<name>` of PATH that is a regular file we may execute.
std::optional<std::filesystem::path> find_on_path(std::string_view name, platform::Env& env = platform::Env::system());

// ZELVANE_START_TIMEOUT in whole seconds (60 when unset or blank).
Result<std::chrono::seconds, StartError> start_timeout(platform::Env& env = platform::Env::system());

// The arguments joined by single spaces, each one holding a space in double quotes.
std::string display_command_line(const std::vector<std::string>& args);

// Called once when a start has taken 3 seconds, with the time it took.
using StartProgress = std::function<void(std::chrono::nanoseconds elapsed)>;
// The progress text shown then: "still starting the Zelvane daemon ({}s so far); ...".
std::string start_progress_text(std::chrono::nanoseconds elapsed);
// Writes "zelvane: " and that text on standard error.
void report_start_progress(std::chrono::nanoseconds elapsed);

// The running daemon's endpoint, or a daemon started detached (`serve
// --data-dir <dir> --port 0 --idle-timeout <idle>`, through ZELVANE_SPAWN_VIA
// when that names a helper) and waited for until its endpoint names a port.
Result<Endpoint, StartError> start_daemon(const std::filesystem::path& dir, const LaunchCommand& launch,
                                          uint64_t idle_timeout_seconds, const StartProgress& progress,
                                          platform::Env& env = platform::Env::system());

// Asks the daemon of `dir` to stop (the shutdown route, with its token) and waits
// up to 10 seconds for it to let go of the directory. The success text
// ("nothing is running on {}", "stopped the daemon (process {}) on {}"), or
// the error text; a directory held by a process whose endpoint does not read
// is an error that names that process.
Result<std::string, std::string> stop_daemon(const std::filesystem::path& dir,
                                             platform::Env& env = platform::Env::system());

// The daemon's address from its endpoint: its port and token, or "the
// endpoint file names no port" / "the endpoint file carries no token".
struct DaemonAddress {
  uint16_t port = 0;
  std::string token;
};
Result<DaemonAddress, std::string> daemon_endpoint_url(const Endpoint& endpoint);

}  // namespace zelvane::client
