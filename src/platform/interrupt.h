// Ctrl-C (SIGINT) and termination requests (SIGTERM, and SIGHUP from a
// terminal that closed, taken as SIGTERM) while a command runs; below, SIGTERM
// stands for both.
//
// A command that runs until it is stopped (a server, a writer loop, an event
// follower) holds a StopWatch: while one lives, SIGINT and SIGTERM only set
// the process's stop request and wake the watchers, and the command ends on
// its own terms, flushing what it acknowledged. While none lives, the signals
// keep their usual effect and end the process at once, as for any short
// command. Any thread may create a StopWatch or ask stop_requested().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelvane::platform {

// Installs the command's handling of SIGINT, SIGTERM and SIGHUP (a SIGHUP the
// caller ignores stays ignored) and ignores SIGPIPE
// (a closed output is an output error, not a death). Scopes nest across
// threads: the first saves the caller's handling (Python's, inside an
// interpreter), the last puts it back and clears the stop request.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// True once SIGINT or SIGTERM arrived while a StopWatch lived (within the
// current InterruptScope).
bool stop_requested();

// Nothing when a StopWatch's `on_stop` can run in this process; else the
// system's text of why the helper thread that runs the callbacks could not be
// started (stop requests then only show in stop_requested()).
std::optional<std::string> stop_callbacks_failure();

// Declares that the running command stops by itself when asked. `on_stop`
// (may be empty) runs once, on a helper thread, when a stop is requested
// while the watch lives; at once, on that thread, if it already was. It must
// not destroy its own StopWatch. The destructor waits for a running `on_stop`
// to return, so `on_stop` may use what outlives the watch.
//
// A watch in the role of a child (the child-process runner holds one while a
// child runs, to kill the child's group) is not a command that stops by
// itself: a signal that arrives while only such watches live still runs
// their `on_stop`, and its usual effect is owed, to be carried out by
// carry_out_owed_signal once the child is gone.
class StopWatch {
 public:
  enum class Role { kCommand, kChild };
  explicit StopWatch(std::function<void()> on_stop = {}, Role role = Role::kCommand);
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  uint64_t id_;
  Role role_;
};

// Gives a signal owed as above its usual effect now (the process ends as it
// would have had no child run); nothing when none is owed.
void carry_out_owed_signal();

// Asks for a stop as a signal would; for tests of the commands that watch.
void request_stop_for_test();

}  // namespace zelvane::platform
