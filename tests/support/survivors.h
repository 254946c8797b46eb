// Whether a process the code under test started outlived it: a process whose
// command line holds a pattern no other process shares (a sleep of an odd
// length, say). A group just ended by SIGKILL may take a moment to die on a
// busy machine, so the check allows it a few seconds. Any thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace zelvane::testing {

// True when a live process still has `pattern` in its command line after up
// to five seconds.
inline bool process_survives(const std::string& pattern) {
  // "[s]leep" keeps the shell that runs pgrep from matching itself.
  const std::string cmd = "pgrep -f '[" + pattern.substr(0, 1) + "]" + pattern.substr(1) + "' >/dev/null";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::system(cmd.c_str()) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zelvane::testing
