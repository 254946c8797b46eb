// Detached children; see detached.h.
#include "platform/detached.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a child with posix_spawn in its own session and follows it without blocking the caller.
// spawn_detached builds the child's descriptors and signal state, and gives the read end of a pipe
// to the caller's ErrorPipe, which take drains. The returned pid then goes to child_ended or
// reap_in_background. Both reap through waitpid, so once child_ended has given a value, that pid
// is spent and must not be passed on.
extern char** environ;

namespace zelvane::platform {

ErrorPipe& ErrorPipe::operator=(ErrorPipe&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ErrorPipe::~ErrorPipe() {
  if (fd_ >= 0) ::close(fd_);
}

void ErrorPipe::take(std::string& text, size_t keep) {
  if (fd_ < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nothing more now, the child's end closed, or a failure
    text.append(buffer, static_cast<size_t>(n));
    // With keep at 10, 8 bytes held and 5 read make 13, so the first 3 go. The cut counts bytes
    // and may split a character.
    if (text.size() > keep) text.erase(0, text.size() - keep);
  }
}

OsResult<int32_t> spawn_detached(const DetachedRequest& request) {
  int pipe_ends[2] = {-1, -1};
  const bool piped = !request.stderr_file && request.stderr_pipe != nullptr;
  if (piped && ::pipe2(pipe_ends, O_CLOEXEC) != 0) return Err(OsError::from_errno(errno));
  if (piped) {
    *request.stderr_pipe = ErrorPipe(pipe_ends[0]);
    (void)::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  }
  // The child holds the write end; ours goes when the spawn is done.
  struct CloseWriteEnd {
    int fd;
    ~CloseWriteEnd() {
      if (fd >= 0) ::close(fd);
    }
  } write_end{pipe_ends[1]};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return Err(OsError::from_errno(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return Err(OsError::from_errno(rc));
  }
  // The child runs these actions in the order they are added, so the closing of everything from 3
  // up must come after the dup2 that copies the pipe to 2.
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0 && piped) {
    rc = posix_spawn_file_actions_adddup2(&actions, write_end.fd, 2);
  } else if (rc == 0) {
    const std::string err = request.stderr_file ? request.stderr_file->native() : std::string("/dev/null");
    rc = posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  // Nothing else of ours goes along: not the data directory's lock, not the log.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the signal mask would otherwise pass through exec to the child.
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = 0;
  if (rc == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    rc = request.program.find('/') != std::string::npos
             ? posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(), environ)
             : posix_spawnp(&pid, request.program.c_str(), &actions, &attr, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The posix_spawn calls return the error number themselves, so rc is used here and not errno.
  if (rc != 0) return Err(OsError::from_errno(rc));
  return static_cast<int32_t>(pid);
}

std::optional<int32_t> child_ended(int32_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  // waitpid gives 0 while the child still runs and -1 when there is no such child to wait for;
  // both come back as nothing.
  if (got != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

void reap_in_background(int32_t pid) {
  // The pid is captured by value because the thread outlives this call.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace zelvane::platform
