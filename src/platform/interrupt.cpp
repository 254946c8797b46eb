// SIGINT, SIGTERM and SIGHUP as stop requests; see interrupt.h.
//
// The signal handler only touches lock-free atomics and write(2) on a pipe.
// One helper thread, started with the first StopWatch and kept for the
// process, reads that pipe and runs the watchers' callbacks.
#include "platform/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zelvane::platform {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_watchers{0};
std::atomic<int> g_command_watchers{0};  // the watchers that stop a whole command
// A signal that arrived while only child watches lived: its usual effect is
// owed once the child is gone.
std::atomic<int> g_owed_signal{0};
std::atomic<int> g_wake_fd{-1};  // the pipe's writing end, once made
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void wake_helper() {
  const int fd = g_wake_fd.load();
  if (fd < 0) return;
  const int saved = errno;
  const char byte = 's';
  (void)!::write(fd, &byte, 1);  // a full pipe already holds a wake-up
  errno = saved;
}

extern "C" void on_stop_signal(int sig) {
  if (g_watchers.load() > 0) {
    if (g_command_watchers.load() == 0) g_owed_signal.store(sig);
    g_stop.store(true);
    wake_helper();
    return;
  }
  // No running command stops by itself: the signal's usual effect.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The scopes' bookkeeping.
std::mutex g_scope_mu;
int g_scope_depth = 0;
struct sigaction g_saved_int {};
struct sigaction g_saved_term {};
struct sigaction g_saved_hup {};

// The watchers. Callbacks run on the helper thread under this lock, so a
// StopWatch that goes away waits for its running callback.
std::recursive_mutex g_watch_mu;
struct Watcher {
  std::function<void()> on_stop;
  bool fired = false;
};
std::map<uint64_t, Watcher> g_watch_list;
uint64_t g_next_watch_id = 1;

void run_callbacks() {
  std::lock_guard lock(g_watch_mu);
  if (!g_stop.load()) return;
  for (auto& [id, watcher] : g_watch_list) {
    if (watcher.fired) continue;
    watcher.fired = true;
    if (watcher.on_stop) watcher.on_stop();
  }
}

// Why the helper could not be started; empty while it runs (or before the
// first try). Written once, inside the call_once below.
std::string g_helper_failure;

void start_helper_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {  // no callbacks; stop_requested() still works
      g_helper_failure = std::system_category().message(errno);
      return;
    }
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    // The helper outlives the command (inside an interpreter, the whole
    // process): it is started with every signal blocked, so that a signal for
    // the process always goes to a thread that handles it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      std::thread([read_fd = fds[0]] {
        char buffer[64];
        for (;;) {
          const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          run_callbacks();
        }
      }).detach();
    } catch (const std::system_error& e) {
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      g_helper_failure = e.code().message();
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    g_wake_fd.store(fds[1]);
  });
}

}  // namespace

InterruptScope::InterruptScope() {
  std::lock_guard lock(g_scope_mu);
  if (g_scope_depth++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction handle {};
  handle.sa_handler = on_stop_signal;
  sigemptyset(&handle.sa_mask);
  handle.sa_flags = SA_RESTART;
  sigaction(SIGINT, &handle, &g_saved_int);
  sigaction(SIGTERM, &handle, &g_saved_term);
  // A closed terminal (SIGHUP) asks for the same end as SIGTERM, unless the
  // caller chose to ignore it (nohup).
  sigaction(SIGHUP, nullptr, &g_saved_hup);
  if (g_saved_hup.sa_handler != SIG_IGN) sigaction(SIGHUP, &handle, nullptr);
}

InterruptScope::~InterruptScope() {
  std::lock_guard lock(g_scope_mu);
  if (--g_scope_depth > 0) return;
  sigaction(SIGINT, &g_saved_int, nullptr);
  sigaction(SIGTERM, &g_saved_term, nullptr);
  sigaction(SIGHUP, &g_saved_hup, nullptr);
  g_stop.store(false);
  g_owed_signal.store(0);
}

bool stop_requested() { return g_stop.load(); }

std::optional<std::string> stop_callbacks_failure() {
  start_helper_once();
  if (g_helper_failure.empty()) return std::nullopt;
  return g_helper_failure;
}

StopWatch::StopWatch(std::function<void()> on_stop, Role role) : role_(role) {
  start_helper_once();
  {
    std::lock_guard lock(g_watch_mu);
    id_ = g_next_watch_id++;
    g_watch_list.emplace(id_, Watcher{std::move(on_stop)});
  }
  if (role_ == Role::kCommand) g_command_watchers.fetch_add(1);
  g_watchers.fetch_add(1);
  if (g_stop.load()) wake_helper();
}

StopWatch::~StopWatch() {
  g_watchers.fetch_sub(1);
  if (role_ == Role::kCommand) g_command_watchers.fetch_sub(1);
  std::lock_guard lock(g_watch_mu);
  g_watch_list.erase(id_);
}

void carry_out_owed_signal() {
  const int sig = g_owed_signal.exchange(0);
  if (sig == 0) return;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void request_stop_for_test() {
  g_stop.store(true);
  wake_helper();
}

}  // namespace zelvane::platform
