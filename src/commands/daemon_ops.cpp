// The store operations' road through the daemon; see daemon_ops.h.
#include "commands/daemon_ops.h"

#include <chrono>
#include <map>
#include <memory>

#include "board/task_record.h"
#include "cli/call.h"
#include "cli/command_json.h"
#include "client/daemon_client.h"
#include "client/daemon_start.h"
#include "client/source_hashes.h"
#include "commands/daemon_road.h"
#include "commands/store_ops.h"
#include "platform/runtime.h"
#include "tools/board_helpers.h"
#include "upkeep/facts.h"

namespace zelvane::commands {
namespace {

constexpr char kCliRoute[] = "/cli";
constexpr char kReportRoute[] = "/report";

// One request to the daemon on a single-threaded runtime of the command's.
Result<client::DaemonAnswer, std::string> request(platform::Runtime& runtime, client::DaemonClient& daemon,
                                                  const char* route, ordered_json body) {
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

// The acceptance run of `task done`: the task looked up through the daemon,
// its command run here. Nothing when the task or its record cannot be had.
Result<std::optional<Acceptance>, std::string> acceptance_of(platform::Runtime& runtime, client::DaemonClient& daemon,
                                                             const GlobalArgs& global, const command::Task& task,
                                                             const task_action::Done& done,
                                                             const std::optional<std::string>& ns,
                                                             const std::filesystem::path& root) {
  const std::string task_ns = task.namespace_.value_or(ns.value_or("default"));
  command::Get get;
  get.key = board::task_key(task_ns, done.id);
  auto answer = request(runtime, daemon, kCliRoute, call_body(global.branch, Command(get), ns));
  if (!answer) return Err(std::move(answer).error());
  if (answer->status != 200) return std::optional<Acceptance>();
  const ordered_json& json = answer->body.is_object() ? answer->body.value("json", ordered_json()) : ordered_json();
  if (!json.is_object() || !json.contains("value") || !json["value"].is_string()) return std::optional<Acceptance>();
  ordered_json record = ordered_json::parse(json["value"].get<std::string>(), nullptr, false);
  if (record.is_discarded()) return std::optional<Acceptance>();
  return tools::run_acceptance(root, done.id, record);
}

// The daemon's answer as an operation's output, or its refusal.
Result<exec::Output, std::string> operation_output(const client::DaemonAnswer& answer) {
  if (answer.status != 200) {
    if (answer.body.is_object()) {
      if (auto it = answer.body.find("error"); it != answer.body.end() && it->is_string())
        return Err(it->get<std::string>());
    }
    return Err(std::string("the daemon refused the operation"));
  }
  exec::Output output;
  output.json = nullptr;
  if (answer.body.is_object()) {
    if (auto it = answer.body.find("text"); it != answer.body.end() && it->is_array()) {
      for (const ordered_json& line : *it) {
        if (line.is_string()) output.lines.push_back(line.get<std::string>());
      }
    }
    if (auto it = answer.body.find("json"); it != answer.body.end()) output.json = *it;
  }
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
  if (auto* put = std::get_if<command::Put>(&sent); put && !put->sources.empty()) {
    auto paths = upkeep::check_source_paths(put->sources);
    if (!paths) return Err(CommandError(std::move(paths).error()));
    ordered_json value = client::source_hashes_value(*paths, root, hashes, env);
    std::map<std::string, std::optional<std::string>> map;
    for (auto& [path, hash] : value.items())
      map[path] = hash.is_string() ? std::optional<std::string>(hash.get<std::string>()) : std::nullopt;
    put->source_hashes = std::move(map);
  }
  if (auto prepared = prepare_local_operation(sent, env); !prepared)
    return Err(CommandError(std::move(prepared).error()));

  auto started = platform::Runtime::start(1);
  if (!started) return Err(CommandError(std::move(started).error()));
  std::unique_ptr<platform::Runtime> runtime = std::move(started).value();
  client::DaemonClient daemon(*address);
  if (auto* task = std::get_if<command::Task>(&sent)) {
    if (auto* done = std::get_if<task_action::Done>(&task->action)) {
      auto acceptance = acceptance_of(*runtime, daemon, global, *task, *done, ns, root);
      if (!acceptance) return Err(CommandError(std::move(acceptance).error()));
      done->acceptance = std::move(*acceptance);
    }
  }

  auto answer = request(*runtime, daemon, kCliRoute, call_body(global.branch, sent, ns));
  if (!answer) return Err(CommandError(std::move(answer).error()));
  auto output = operation_output(*answer);
  if (!output) return Err(CommandError(std::move(output).error()));

  upkeep::FactTally tally = upkeep::fact_freshness_of(output->json, root, hashes, env);
  if (!tally.facts.empty()) {
    ordered_json report = ordered_json::object();
    report["client"] = "zelvane-cli";
    report["namespace"] = ns ? ordered_json(*ns) : ordered_json(nullptr);
    ordered_json facts = ordered_json::array();
    for (const auto& [key, verdict] : tally.facts) facts.push_back(ordered_json::array({key, verdict}));
    report["facts"] = std::move(facts);
    (void)request(*runtime, daemon, kReportRoute, std::move(report));
  }
  if (auto printed = print_operation_output(out, command, *output, global.json, style); !printed)
    return Err(write_error_text(printed.error()));
  return {};
}

}  // namespace zelvane::commands
