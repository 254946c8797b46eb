// A task's done prepared on the project's machine; see task_done.h.
#include "client/task_done.h"

#include "board/task_record.h"
#include "json/text.h"
#include "mcp/memory_server.h"

namespace zelvane::client {

std::optional<DoneTask> done_task(std::string_view tool, const ordered_json& args, std::string_view ns) {
  if (tool != "zelvane_task" || !args.is_object()) return std::nullopt;
  auto action = args.find("action");
  if (action == args.end() || *action != "done") return std::nullopt;
  auto id = args.find("id");
  if (id == args.end() || !id->is_string()) return std::nullopt;
  auto own = args.find("namespace");
  const std::string task_ns = own != args.end() && own->is_string() ? own->get<std::string>() : std::string(ns);
  return DoneTask{id->get<std::string>(), board::task_key(task_ns, id->get_ref<const std::string&>())};
}

ordered_json task_lookup_call(const DoneTask& task, const ordered_json* branch) {
  ordered_json args = ordered_json::object();
  args["key"] = task.key;
  if (branch != nullptr) args["branch"] = *branch;
  ordered_json call = ordered_json::object();
  call["name"] = "zelvane_get";
  call["arguments"] = std::move(args);
  return call;
}

std::optional<ordered_json> looked_up_task(const ordered_json& result) {
  if (!result.is_object()) return std::nullopt;
  auto content = result.find("structuredContent");
  if (content == result.end() || !content->is_object()) return std::nullopt;
  auto value = content->find("value");
  if (value == content->end() || !value->is_string()) return std::nullopt;
  auto record = parse_json_text(value->get_ref<const std::string&>());
  if (!record) return std::nullopt;
  return std::move(record).value();
}

ordered_json preparation_failure(const std::string& text) {
  ordered_json error = ordered_json::object();
  error["error"] = text;
  error["tool"] = "zelvane_task";
  return mcp::tool_error_result(error);
}

}  // namespace zelvane::client
