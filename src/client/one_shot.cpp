// One tool call through the daemon; see one_shot.h.
#include "client/one_shot.h"

#include "client/proxy_reports.h"
#include "client/write_step.h"
#include "records/acceptance.h"

namespace zelvane::client {

// Works on its own copy of the call, so the acceptance record can be put into the arguments before
// they are sent. Once the session is open, every return below it closes the session first; a new
// early return has to do the same.
Task<Result<ordered_json, std::string>> call_via_daemon(OneShotCall call) {
  ConnectRequest request{call.ns, std::string(kCliClientName), std::string(kCliSessionId)};
  auto opened = co_await connect_daemon_session(call.endpoint, std::move(request), call.transport);
  if (!opened) co_return Err(fmt_daemon_error(opened.error()));
  DaemonSession& session = **opened;

  WriteStep step(call.project_root, *call.hash_cache, *call.env);
  if (std::optional<DoneTask> task = step.prepare_tool_call(call.tool, call.arguments, call.ns)) {
    const ordered_json lookup = task_lookup_call(*task, nullptr);
    auto looked_up = co_await call_daemon_tool(session, lookup);
    // A failed lookup does not end the call: the step then gets no task record and decides by
    // itself. Only its own error stops the tool call from being sent.
    auto ran = step.acceptance(task->id, looked_up ? looked_up_task(*looked_up) : std::nullopt);
    if (!ran) {
      co_await close_daemon_session(session);
      co_return Err(std::move(ran).error());
    }
    if (*ran) call.arguments["acceptance"] = acceptance_to_json(**ran);
  }

  ordered_json tool_call = ordered_json::object();
  tool_call["name"] = call.tool;
  tool_call["arguments"] = call.arguments;
  auto result = co_await call_daemon_tool(session, tool_call);
  if (!result) {
    co_await close_daemon_session(session);
    co_return Err(fmt_daemon_error(result.error()));
  }
  // Stays null when the result is not an object or has no structured content.
  ordered_json value = nullptr;
  if (result->is_object()) {
    if (auto content = result->find("structuredContent"); content != result->end()) value = *content;
  }
  // Comes before the error flag is looked at, so facts in a result flagged as an error are
  // reported too.
  if (auto report = step.fact_report(value, std::string(kCliClientName), call.ns))
    co_await post_fact_report(session, *report);
  co_await close_daemon_session(session);

  if (result->is_object()) {
    // Only the JSON value true counts as an error; a string "true" or a number does not.
    if (auto flag = result->find("isError"); flag != result->end() && *flag == true) {
      if (value.is_object()) {
        if (auto error = value.find("error"); error != value.end() && error->is_string())
          co_return Err(error->get<std::string>());
      }
      co_return Err(std::string("the tool reported an error"));
    }
  }
  co_return value;
}

}  // namespace zelvane::client
