// The work a client does on the project's machine around one write, before
// it goes to the daemon and after its answer comes back: the current hashes
// of the write's source files, the acceptance command of a task's `done` run
// here, in the project, and the facts of the answer checked against the
// project's files for the report to the daemon. One step for every client
// that writes: the command line's store operations, the stdio proxy,
// `zelvane call` and the demo's agents. The sending stays the caller's. A
// WriteStep belongs to one write on one thread; its cache may be shared.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "client/task_done.h"
#include "json/value.h"
#include "platform/env.h"
#include "records/acceptance.h"
#include "records/daemon_protocol.h"
#include "upkeep/facts.h"
#include "zelvane/result.h"

namespace zelvane::client {

class WriteStep {
 public:
  // `cache` and `env` must outlive the step.
  WriteStep(std::filesystem::path root, upkeep::SourceHashCache& cache, platform::Env& env = platform::Env::system())
      : root_(std::move(root)), cache_(cache), env_(env) {}

  // A tool call: an "acceptance" the agent sent is dropped (only a run of
  // this program's counts) and a put's source hashes are added. The `done`
  // whose acceptance is to be run here, when the call is one (its task under
  // the call's "namespace", else under `ns`).
  std::optional<DoneTask> prepare_tool_call(std::string_view tool, ordered_json& args, std::string_view ns);

  // A command of the command line: a put's source hashes, or the path
  // check's refusal.
  Status<std::string> prepare_command(Command& command);

  // The acceptance of the task `id` from its looked-up record, run here:
  // none without a record or without a command; a refusal or the run's
  // failure as an error text.
  Result<std::optional<Acceptance>, std::string> acceptance(std::string_view id,
                                                            const std::optional<ordered_json>& record) const;

  // The facts of a write's answer checked and marked in `value`; the report
  // for the daemon when there were any.
  std::optional<protocol::FactReport> fact_report(ordered_json& value, std::string client,
                                                  std::optional<std::string> ns);

 private:
  const std::filesystem::path root_;
  upkeep::SourceHashCache& cache_;
  platform::Env& env_;
};

}  // namespace zelvane::client
