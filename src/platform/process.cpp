// The POSIX child-process runner: vfork and exec, pipes watched with poll(2),
// the child's exit watched through a pidfd (or by a 50 ms poll of waitid).
#include "platform/process.h"

#include <atomic>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "platform/interrupt.h"

extern char** environ;

namespace zelvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kExitPoll{50};

// The process groups of the children being run now, by their leader's pid.
// A pid stays here only while its leader is unreaped, so a kill through
// this list never reaches a reused pid.
std::mutex g_running_mu;
std::set<pid_t> g_running;

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

OsResult<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err(OsError::from_errno(errno));
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  // Only our end is non-blocking; the child's end is its own open file.
  const int flags = ::fcntl(p.read.get(), F_GETFL);
  if (flags < 0 || ::fcntl(p.read.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return Err(OsError::from_errno(errno));
  return p;
}

// What the child needs, made before vfork: the child only reads it, and
// leaves in `start_errno` why the program could not be started.
struct ChildSetup {
  const char* program;
  char** argv;
  const char* working_dir;  // null: the caller's own
  int out_fd;
  int err_fd;
  pid_t parent;
  volatile int start_errno;
};

[[noreturn]] void start_child(ChildSetup& setup) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &defaults, nullptr);
  int fail = 0;
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail = errno;
  // The caller may have died before the binding took: nothing is then left
  // to wait for this child.
  if (fail == 0 && ::getppid() != setup.parent) fail = ESRCH;
  if (fail == 0 && setup.working_dir != nullptr && ::chdir(setup.working_dir) != 0) fail = errno;
  if (fail == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || (null_fd != 0 && ::dup2(null_fd, 0) < 0)) fail = errno;
  }
  if (fail == 0 && (::dup2(setup.out_fd, 1) < 0 || ::dup2(setup.err_fd, 2) < 0)) fail = errno;
  // Nothing else of ours reaches the child, whatever another thread opened
  // without close-on-exec (a socket, say) in the meantime.
  if (fail == 0 && ::close_range(3, ~0u, 0) != 0) fail = errno;
  if (fail == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.program, setup.argv, environ);
    fail = errno;
  }
  setup.start_errno = fail;
  ::_exit(127);
}

// Starts the child in a new process group (its id is the child's pid) with
// standard input, output and error only, every signal at its default action
// and none blocked (the parent ignores SIGPIPE, which a child must not
// inherit), and bound to die with the calling thread (PR_SET_PDEATHSIG): a
// caller killed without warning leaves no child running on. The caller waits
// for the child in this thread until it is reaped, so the thread outlives it.
//
// vfork, as posix_spawn does inside: the child shares the caller's memory
// until it executes the program, so between the two it only makes system
// calls, with every signal blocked so that none of the caller's handlers can
// run in it; it leaves the reason it could not start in `start_errno`.
OsResult<pid_t> spawn_piped(const SpawnRequest& request, int out_fd, int err_fd) {
  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ChildSetup setup{request.program.c_str(), argv.data(),
                   request.working_dir.empty() ? nullptr : request.working_dir.c_str(),
                   out_fd, err_fd, ::getpid(), 0};
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) start_child(setup);
  const int vfork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return Err(OsError::from_errno(vfork_errno));
  if (setup.start_errno != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Err(OsError::from_errno(setup.start_errno));
  }
  return pid;
}

// A descriptor that becomes readable when `pid` exits, or an empty one when
// the kernel has no pidfd_open.
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return Fd();
}

// One output stream of the child and the tail read from it so far.
struct Stream {
  Fd fd;
  std::string tail;
  size_t whole_limit = 0;  // 0: keep the tail
  bool overflowed = false;
};

void keep_output(Stream& s, std::string_view bytes) {
  if (s.whole_limit == 0) {
    append_pipe_tail(s.tail, bytes);
    return;
  }
  const size_t room = s.whole_limit - std::min(s.whole_limit, s.tail.size());
  if (bytes.size() > room) s.overflowed = true;
  s.tail.append(bytes.substr(0, std::min(room, bytes.size())));
}

// Reads what `s` has ready; closes it at its end or on a read error.
void read_ready(Stream& s) {
  char buffer[kPipeReadBytes];
  for (;;) {
    const ssize_t n = ::read(s.fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      keep_output(s, std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    s.fd.reset();  // end of stream, or an error that ends it
    return;
  }
}

int poll_timeout_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

// Waits on the streams (and the pidfd when given) until something is ready
// or `until` passes.
void wait_streams(Stream* streams, size_t count, int pidfd, Clock::time_point until) {
  pollfd fds[3];
  nfds_t n = 0;
  Stream* polled[2] = {nullptr, nullptr};
  for (size_t i = 0; i < count; ++i) {
    if (!streams[i].fd.open()) continue;
    polled[n] = &streams[i];
    fds[n++] = pollfd{streams[i].fd.get(), POLLIN, 0};
  }
  const nfds_t stream_count = n;
  if (pidfd >= 0) fds[n++] = pollfd{pidfd, POLLIN, 0};
  const int ready = ::poll(fds, n, poll_timeout_ms(Clock::now(), until));
  if (ready <= 0) return;  // time passed, or EINTR: the caller looks again
  for (nfds_t i = 0; i < stream_count; ++i)
    if (fds[i].revents != 0) read_ready(*polled[i]);
}

bool streams_open(const Stream* streams) { return streams[0].fd.open() || streams[1].fd.open(); }

// Reads until both streams end or `until` passes.
void drain(Stream* streams, Clock::time_point until) {
  while (streams_open(streams) && Clock::now() < until) wait_streams(streams, 2, -1, until);
}

}  // namespace

void append_pipe_tail(std::string& tail, std::string_view bytes) {
  tail.append(bytes);
  if (tail.size() > kPipeReadBytes) tail.erase(0, tail.size() - kPipeKeptBytes);
}

void kill_running_children() {
  std::lock_guard lock(g_running_mu);
  for (const pid_t pid : g_running) ::kill(-pid, SIGKILL);
}

SpawnRequest shell_command_request(std::string_view command, const std::filesystem::path& working_dir) {
  return SpawnRequest{"/bin/sh", {"/bin/sh", "-c", std::string(command)}, working_dir};
}

CapturedRun run_captured(const SpawnRequest& request, Clock::time_point deadline) {
  CapturedRun run;
  // Ctrl-C or a termination request ends the child's whole group with the
  // caller; the wait below then sees it exit. Watched from before the start,
  // so that a request that comes while the child starts is not taken for one
  // with no child to end.
  std::atomic<pid_t> child{0};
  StopWatch stop(
      [&child] {
        if (const pid_t p = child.load(); p > 0) ::kill(-p, SIGKILL);
      },
      StopWatch::Role::kChild);
  auto out = make_pipe();
  auto err = out.ok() ? make_pipe() : Err(out.error());
  if (!out.ok() || !err.ok()) {
    run.start_error = out.ok() ? err.error() : out.error();
    return run;
  }
  auto started = spawn_piped(request, out->write.get(), err->write.get());
  out->write.reset();
  err->write.reset();
  if (!started.ok()) {
    run.start_error = std::move(started).error();
    return run;
  }
  const pid_t pid = started.value();
  {
    std::lock_guard lock(g_running_mu);
    g_running.insert(pid);
  }
  child.store(pid);
  if (stop_requested()) ::kill(-pid, SIGKILL);
  Fd pidfd = open_pidfd(pid);
  Stream streams[2] = {{std::move(out->read), {}, request.whole_output_limit, false},
                       {std::move(err->read), {}, request.whole_output_limit, false}};

  // Watch until the child exits or the deadline passes. The child is never
  // reaped here (WNOWAIT): while it stays a zombie its pid, which is also its
  // group's id, cannot be reused, so the kill below reaches only its group.
  bool exited = false;
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0 && errno != EINTR) {
      run.end = RunEnd::WaitFailed;
      break;
    }
    if (rc == 0 && info.si_pid == pid) {
      exited = true;
      run.end = RunEnd::Exited;
      if (info.si_code == CLD_EXITED) run.exit_code = info.si_status;
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      run.end = RunEnd::TimedOut;
      break;
    }
    const auto until = pidfd.open() ? deadline : std::min(deadline, now + kExitPoll);
    wait_streams(streams, 2, pidfd.get(), until);
  }

  // A program that has exited may have left a background process holding the
  // pipes: read on for a bounded time only.
  if (exited) drain(streams, std::min(deadline, Clock::now() + kDrainAfterExit));

  ::kill(-pid, SIGKILL);
  // What the group wrote before it died is still in the pipes; a process that
  // left the group may hold them open, so this too is bounded.
  drain(streams, Clock::now() + kDrainAfterExit);
  {
    std::lock_guard lock(g_running_mu);
    g_running.erase(pid);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal meant to end the caller ends it now that nothing of the child's
  // is left.
  carry_out_owed_signal();
  run.stdout_tail = std::move(streams[0].tail);
  run.stderr_tail = std::move(streams[1].tail);
  run.overflowed = streams[0].overflowed || streams[1].overflowed;
  return run;
}

}  // namespace zelvane::platform
