// One tool call through the daemon; see one_shot.h.
#include "client/one_shot.h"

#include "client/proxy_reports.h"
#include "client/task_done.h"
#include "records/acceptance.h"
#include "tools/board_helpers.h"
#include "tools/task_tool.h"

namespace zelvane::client {

Task<Result<ordered_json, std::string>> call_via_daemon(OneShotCall call) {
  ConnectRequest request{call.ns, std::string(kCliClientName), std::string(kCliSessionId)};
  auto opened = co_await connect_daemon_session(call.endpoint, std::move(request), call.transport);
  if (!opened) co_return Err(fmt_daemon_error(opened.error()));
  DaemonSession& session = **opened;

  // An acceptance counts only when this program ran the command itself.
  tools::drop_agent_acceptance(call.tool, call.arguments);
  if (std::optional<DoneTask> task = done_task(call.tool, call.arguments, call.ns)) {
    const ordered_json lookup = task_lookup_call(*task, nullptr);
    auto looked_up = co_await call_daemon_tool(session, lookup);
    std::optional<ordered_json> record = looked_up ? looked_up_task(*looked_up) : std::nullopt;
    if (record) {
      auto ran = tools::run_acceptance(call.project_root, task->id, *record);
      if (!ran) {
        co_await close_daemon_session(session);
        co_return Err(std::move(ran).error());
      }
      if (*ran) call.arguments["acceptance"] = acceptance_to_json(**ran);
    }
  }

  ordered_json tool_call = ordered_json::object();
  tool_call["name"] = call.tool;
  tool_call["arguments"] = call.arguments;
  auto result = co_await call_daemon_tool(session, tool_call);
  if (!result) {
    co_await close_daemon_session(session);
    co_return Err(fmt_daemon_error(result.error()));
  }
  ordered_json value = nullptr;
  if (result->is_object()) {
    if (auto content = result->find("structuredContent"); content != result->end()) value = *content;
  }
  upkeep::FactTally tally = upkeep::fact_freshness_of(value, call.project_root, *call.hash_cache);
  if (!tally.facts.empty()) {
    const ordered_json report = fact_report_body(std::string(kCliClientName), call.ns, tally.facts);
    co_await post_fact_report(session, report);
  }
  co_await close_daemon_session(session);

  if (result->is_object()) {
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
