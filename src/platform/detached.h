// Starting a program detached from the caller: a new session (no controlling
// terminal, its own process group), standard input and output on /dev/null,
// standard error appended to a file of the caller's choice (or, when none
// can be had, sent to the caller through a pipe), and no other
// descriptor of the caller open in it. The caller learns how the child is
// doing without waiting for it, and finally hands it to a reaper so that no
// zombie stays. Any thread may call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace zelvane::platform {

// The read end of the pipe that holds a detached child's standard error.
// Reading never waits. Closed when dropped; movable, not copyable.
class ErrorPipe {
 public:
  ErrorPipe() = default;
  explicit ErrorPipe(int fd) : fd_(fd) {}
  ErrorPipe(ErrorPipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ErrorPipe& operator=(ErrorPipe&& other) noexcept;
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;
  ~ErrorPipe();

  // Appends what has arrived to `text`, keeping at most its last `keep` bytes.
  void take(std::string& text, size_t keep);

 private:
  int fd_ = -1;
};

struct DetachedRequest {
  std::string program;             // executed as given when it holds a '/', else searched on PATH
  std::vector<std::string> argv;   // argv[0] first
  std::optional<std::filesystem::path> stderr_file;  // appended to; none: /dev/null, or the pipe below
  // With no file: when set, the child's standard error goes to a new pipe
  // whose read end is put here.
  ErrorPipe* stderr_pipe = nullptr;
};

// The started child's process id, or the system's error.
OsResult<int32_t> spawn_detached(const DetachedRequest& request);

// How a child has ended, when it has (checked without waiting): its exit code,
// or 128 plus the signal's number for a child that a signal ended, as a shell
// shows it. The child is reaped when it has ended.
std::optional<int32_t> child_ended(int32_t pid);

// Hands the child to a thread that waits for it, so that it is reaped when it
// ends; the caller never waits for it.
void reap_in_background(int32_t pid);

}  // namespace zelvane::platform
