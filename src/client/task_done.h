// What a client adds to a task's `done` before it goes to the daemon: the
// task is looked up with `zelvane_get`, its acceptance command is run here, in
// the project, and the run travels with the call as "acceptance". An
// "acceptance" the agent sent itself never counts (tools::drop_agent_acceptance):
// only a run of this program's is passed on. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zelvane::client {

// The task a `done` call names: its id and store key.
struct DoneTask {
  std::string id;
  std::string key;
};

// For `zelvane_task` with "action" the string "done" and "id" a string: the
// task, its key under the "namespace" argument when that is a string, else
// under `ns`. Nothing for any other call.
std::optional<DoneTask> done_task(std::string_view tool, const ordered_json& args, std::string_view ns);

// The task lookup call: {"name": "zelvane_get", "arguments": {"key", "branch"?}}.
ordered_json task_lookup_call(const DoneTask& task, const ordered_json* branch);

// The task record from the lookup's tool result: its structured content's
// "value" text parsed as JSON; nothing when any part is missing or unusable.
std::optional<ordered_json> looked_up_task(const ordered_json& result);

// The agent's error for a `done` that could not be prepared: a tool result
// flagged as an error, {"error": text, "tool": "zelvane_task"}.
ordered_json preparation_failure(const std::string& text);

}  // namespace zelvane::client
