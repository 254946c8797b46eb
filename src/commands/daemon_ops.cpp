// The store operations' road through the daemon; see daemon_ops.h.
#include "commands/daemon_ops.h"

#include <chrono>
#include <memory>

#include "board/task_record.h"
#include "cli/call.h"
#include "cli/command_json.h"
#include "client/daemon_client.h"
#include "client/daemon_start.h"
#include "client/write_step.h"
#include "commands/daemon_road.h"
#include "commands/store_ops.h"
#include "platform/runtime.h"
#include "records/daemon_protocol.h"

namespace zelvane::commands {
namespace {

using protocol::Route;

// One request to the daemon on a single-threaded runtime of the command's.
Result<client::DaemonAnswer, std::string> request(platform::Runtime& runtime, client::DaemonClient& daemon,
                                                  Route route, ordered_json body) {
  auto task = client::daemon_request(daemon, route, std::move(body),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(client::kDaemonRequestLimit));
  auto ran = runtime.block_on(std::move(task));
  if (!ran) return Err(std::move(ran).error());
  return std::move(ran).value();
}

ordered_json call_body(const std::string& branch, const Command& command, const std::optional<std::string>& ns) {
  Call call{branch, command, ns};
  return call_to_json(call, &command_serialize);
}

// The task record that `task done` names, looked up through the daemon:
// nothing when the task or its record cannot be had.
Result<std::optional<ordered_json>, std::string> done_task_record(platform::Runtime& runtime,
                                                                 client::DaemonClient& daemon, const GlobalArgs& global,
                                                                 const command::Task& task,
                                                                 const task_action::Done& done,
                                                                 const std::optional<std::string>& ns) {
  const std::string task_ns = task.namespace_.value_or(ns.value_or("default"));
  command::Get get;
  get.key = board::task_key(task_ns, done.id);
  auto answer = request(runtime, daemon, Route::kCli, call_body(global.branch, Command(get), ns));
  if (!answer) return Err(std::move(answer).error());
  if (answer->status != 200) return std::optional<ordered_json>();
  const ordered_json json = protocol::cli_answer_from_json(answer->body).json;
  if (!json.is_object() || !json.contains("value") || !json["value"].is_string()) return std::optional<ordered_json>();
  ordered_json record = ordered_json::parse(json["value"].get<std::string>(), nullptr, false);
  if (record.is_discarded()) return std::optional<ordered_json>();
  return std::optional<ordered_json>(std::move(record));
}

// The daemon's answer as an operation's output, or its refusal.
Result<exec::Output, std::string> operation_output(const client::DaemonAnswer& answer) {
  if (answer.status != 200)
    return Err(protocol::error_text_of(answer.body).value_or("the daemon refused the operation"));
  protocol::CliAnswer read = protocol::cli_answer_from_json(answer.body);
  exec::Output output;
  output.lines = std::move(read.text);
  output.json = std::move(read.json);
  return output;
}

}  // namespace

CommandStatus run_via_daemon(const GlobalArgs& global, const Command& command, Output& out, const OutputStyle& style,
                             render::ColourChoice choice, platform::Env& env) {
  auto dir = command_data_dir(global, env);
  if (!dir) return Err(CommandError(std::move(dir).error()));
  auto endpoint = ensure_daemon(*dir, choice, env);
  if (!endpoint) return Err(CommandError(std::move(endpoint).error()));
  auto address = client::daemon_endpoint_url(*endpoint);
  if (!address) return Err(CommandError(std::move(address).error()));
  std::optional<std::string> ns;
  if (auto resolved = resolve_namespace(std::nullopt, env)) ns = resolved->name;
  const std::filesystem::path root = project_root_of_cwd(env);

  Command sent = command;
  upkeep::SourceHashCache hashes;
  client::WriteStep step(root, hashes, env);
  if (auto prepared = step.prepare_command(sent); !prepared) return Err(CommandError(std::move(prepared).error()));
  if (auto prepared = prepare_local_operation(sent, env); !prepared)
    return Err(CommandError(std::move(prepared).error()));

  auto started = platform::Runtime::start(1);
  if (!started) return Err(CommandError(std::move(started).error()));
  std::unique_ptr<platform::Runtime> runtime = std::move(started).value();
  client::DaemonClient daemon(*address);
  if (auto* task = std::get_if<command::Task>(&sent)) {
    if (auto* done = std::get_if<task_action::Done>(&task->action)) {
      auto record = done_task_record(*runtime, daemon, global, *task, *done, ns);
      if (!record) return Err(CommandError(std::move(record).error()));
      auto acceptance = step.acceptance(done->id, *record);
      if (!acceptance) return Err(CommandError(std::move(acceptance).error()));
      done->acceptance = std::move(*acceptance);
    }
  }

  auto answer = request(*runtime, daemon, Route::kCli, call_body(global.branch, sent, ns));
  if (!answer) return Err(CommandError(std::move(answer).error()));
  auto output = operation_output(*answer);
  if (!output) return Err(CommandError(std::move(output).error()));

  if (auto report = step.fact_report(output->json, "zelvane-cli", ns))
    (void)request(*runtime, daemon, Route::kReport, protocol::fact_report_to_json(*report));
  if (auto printed = print_operation_output(out, command, *output, global.json, style); !printed)
    return Err(write_error_text(printed.error()));
  return {};
}

}  // namespace zelvane::commands
