// Child processes with captured output: a program started in a process group
// of its own, bound to be killed when the calling thread dies (so a caller
// killed without warning leaves no child running), standard input from /dev/null, standard output
// and standard error each to a close-on-exec pipe whose tail is kept, no
// other descriptor of the caller's (every one above 2 is closed), run
// under a deadline after which the whole group is killed. Every function may
// be called from any thread; runs share nothing, and each leaves no child of
// its own behind (the group is killed and the leader reaped before it returns).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace zelvane::platform {

// What to start. The program is executed as given (no PATH search).
struct SpawnRequest {
  std::string program;                       // an absolute path, such as "/bin/sh"
  std::vector<std::string> argv;             // argv[0] first
  std::filesystem::path working_dir;         // empty: the caller's own
  // 0: each stream keeps its tail (below). Otherwise each stream is kept
  // whole up to this many bytes; a stream that writes more is marked
  // `overflowed` and its output past the bound is read and dropped.
  size_t whole_output_limit = 0;
};

// The bound for runs whose whole output is read (a client's server listing).
inline constexpr size_t kWholeOutputBytes = 1 << 20;

// Each pipe is read 8192 bytes at a time into a buffer of at most 8192
// bytes, cut back to its last 4096 when a read takes it past that.
inline constexpr size_t kPipeReadBytes = 8192;
inline constexpr size_t kPipeKeptBytes = 4096;

// After the started program has exited on its own, its output pipes are
// drained for at most this long (and never past the deadline), so that a
// background process that keeps them open cannot hold the caller.
inline constexpr std::chrono::seconds kDrainAfterExit{2};

// How one captured run ended.
enum class RunEnd : uint8_t {
  Exited,      // the program ended by itself; `exit_code` holds its status when it exited normally
  TimedOut,    // the deadline passed first; the group was killed
  WaitFailed,  // watching the child failed; the group was killed
  NotStarted,  // posix_spawn (or a pipe) failed; `start_error` says why
};

struct CapturedRun {
  RunEnd end = RunEnd::NotStarted;
  std::optional<int32_t> exit_code;     // only for a normal exit (not for death by a signal)
  std::string stdout_tail;              // by append_pipe_tail (or whole, see SpawnRequest)
  std::string stderr_tail;
  std::optional<OsError> start_error;   // set exactly when end == NotStarted
  bool overflowed = false;              // a stream passed whole_output_limit
};

// Starts `request` and waits until it has exited and both pipes are drained, or
// until `deadline`. Whatever happens, the child's process group is killed
// (SIGKILL) before the leader is reaped, so nothing it started in its group
// survives the call. Wakes on the child's exit (pidfd) where the kernel
// offers that, else polls every 50 ms.
CapturedRun run_captured(const SpawnRequest& request, std::chrono::steady_clock::time_point deadline);

// While a run waits, SIGINT and SIGTERM kill the child's group at once; when
// no command of the caller's stops by itself (see StopWatch), the signal then
// ends the caller as usual, once the child has been reaped.
//
// Kills the process group of every child that run_captured is running now in
// this process; each of those runs then returns with its child reaped. For a
// caller that ends (the stdio proxy when its input ends).
void kill_running_children();

// Appends `bytes` to a tail buffer by the pipe rule above.
void append_pipe_tail(std::string& tail, std::string_view bytes);

// `/bin/sh -c <command>`, the shell of acceptance and check commands.
SpawnRequest shell_command_request(std::string_view command, const std::filesystem::path& working_dir);

}  // namespace zelvane::platform
