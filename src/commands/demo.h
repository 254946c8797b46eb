// `zelvane demo`: a throwaway store in a temporary directory with a tiny
// source repository, a daemon of its own, the Brain's address printed (and
// opened), the scenario of demo_script.h, the page kept open until Ctrl+C,
// then the daemon stopped and the directory removed. Run by the dispatcher on
// its own thread without the lock on standard output (each write takes it).
// The only command that handles Ctrl+C, from the moment its directory exists.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/context.h"
#include "platform/runtime.h"
#include "records/client_registry.h"
#include "zelvane/result.h"

namespace zelvane::commands {

// The two default labels: the display names of the first two registry
// clients that list an MCP name and carry no `unverified` note ("Agent A",
// "Agent B" where there are fewer).
std::array<std::string, 2> default_demo_agents(const std::vector<toml::Client>& clients);
std::array<std::string, 2> default_demo_agents();  // the compiled-in registry

// The labels of `--agents`: the first two pieces between commas, trimmed,
// empty ones skipped. Error: "--agents needs two names, separated by a comma".
Result<std::array<std::string, 2>, std::string> demo_agent_labels(const std::string& option);

// Where the scenario's end and Ctrl+C meet; either may arrive from any thread.
class DemoRace {
 public:
  void press_ctrl_c();
  void script_ended(Status<std::string> outcome);
  // Blocks until the scenario ended or Ctrl+C came (both there: one of the
  // two drawn at random). The scenario's outcome, or nothing for Ctrl+C.
  std::optional<Status<std::string>> first();
  // Blocks until Ctrl+C came (true) or `limit` passed (false).
  bool wait_for_ctrl_c(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ctrl_c_ = false;                           // guarded by mu_
  std::optional<Status<std::string>> script_;     // guarded by mu_
};

// How the play of step 11 ended.
struct DemoPlayEnd {
  bool interrupted = false;      // Ctrl+C came first: the scenario was abandoned
  Status<std::string> outcome;   // the scenario's, when it was not interrupted
};

// Runs `script` on `runtime` raced against Ctrl+C on `race`; without a race
// (the Ctrl+C wait could not be set up) it is simply played to its end. When
// Ctrl+C wins the runtime is destroyed, which drops the scenario where it
// stands (its sessions without a close request); `runtime` is then empty.
DemoPlayEnd play_until_ctrl_c(std::unique_ptr<platform::Runtime>& runtime, platform::Task<Status<std::string>> script,
                              DemoRace* race);

// What follows a play that did not fail: the page kept open until Ctrl+C,
// the clean-up at once (after Ctrl+C, or with --exit), or, when Ctrl+C
// cannot be waited for, the clean-up and then the failure "cannot wait for
// Ctrl+C: {}" (`no_ctrl_c` is why).
struct AfterPlay {
  enum class Kind { Wait, CleanUp, CleanUpThenFail };
  Kind kind = Kind::CleanUp;
  std::string failure;  // CleanUpThenFail
};
AfterPlay after_play(bool interrupted, bool exit, const std::optional<std::string>& no_ctrl_c);

// `zelvane demo`.
CommandStatus demo_command(const Cli& cli);

}  // namespace zelvane::commands
