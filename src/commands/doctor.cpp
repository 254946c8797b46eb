// `zelvane doctor`; see doctor.h.
#include "commands/doctor.h"

#include <fmt/format.h>

#include "autopilot/status.h"
#include "base/version.h"
#include "cli/call.h"
#include "cli/command_json.h"
#include "client/daemon_client.h"
#include "clients/paths.h"
#include "commands/init_clients.h"
#include "json/text.h"
#include "persist/dirlock.h"
#include "persist/log_check.h"
#include "persist/namespace.h"
#include "platform/runtime.h"
#include "records/daemon_protocol.h"
#include "records/page_build.h"
#include "tools/table.h"

namespace zelvane::commands {
namespace {

// How long the look at the log may take: a report, not a recovery.
constexpr auto kLogCheckLimit = std::chrono::seconds(10);

using render::RegistrationState;

render::Registration registration_of(const clients::RegistrationStatus& status) {
  switch (status.state) {
    case clients::StatusState::kRegistered: return {RegistrationState::Registered, std::nullopt};
    case clients::StatusState::kElsewhere: return {RegistrationState::PointsElsewhere, status.other};
    case clients::StatusState::kNotRegistered: return {RegistrationState::NotRegistered, std::nullopt};
    case clients::StatusState::kNoAnswer: return {RegistrationState::Undetermined, status.reason, status.timed_out};
  }
  return {RegistrationState::Undetermined, status.reason, status.timed_out};
}

render::RegistrationCheck check_of(const clients::StatusSource& source) {
  switch (source.kind) {
    case clients::StatusSource::Kind::kCommandLine: return {render::RegistrationCheck::How::ByCommand, source.text};
    case clients::StatusSource::Kind::kConfigPath: return {render::RegistrationCheck::How::ByFile, source.text};
    case clients::StatusSource::Kind::kNone: break;
  }
  return {render::RegistrationCheck::How::NotChecked, ""};
}

// The flags question, asked of the daemon that holds the command's data
// directory with that daemon's own token; nothing on any failure, and no
// daemon is ever started for it.
std::optional<ordered_json> flags_summary(const GlobalArgs& global, platform::Env& env) {
  auto dir = command_data_dir(global, env);
  if (!dir) return std::nullopt;
  const std::optional<Endpoint> endpoint = persist::probe_data_dir(*dir, env);
  if (!endpoint || !endpoint->port) return std::nullopt;
  auto address = client::daemon_endpoint_url(*endpoint);
  if (!address) return std::nullopt;
  auto ns = resolve_namespace(std::nullopt, env);
  if (!ns) return std::nullopt;
  auto started = platform::Runtime::start(1);
  if (!started) return std::nullopt;
  std::unique_ptr<platform::Runtime> runtime = std::move(started).value();
  client::DaemonClient daemon(*address);
  const Call call{global.branch, Command(command::Flags{}), ns->name};
  auto answer = runtime->block_on(client::daemon_request(
      daemon, protocol::Route::kCli, call_to_json(call, &command_serialize),
      std::chrono::duration_cast<std::chrono::milliseconds>(client::kDaemonRequestLimit)));
  if (!answer || !*answer || (*answer)->status != 200) return std::nullopt;
  return flags_listing_json(ns->name, (*answer)->body);
}

}  // namespace

render::ClientRow client_row(const clients::Client& client, const std::optional<std::string>& home,
                             const client::LaunchCommand& launch, clients::CommandRunner& runner,
                             platform::Env& env) {
  render::ClientRow row;
  row.id = client.id;
  row.display = client.display;
  row.docs = client.docs;
  row.verified = client.verified;
  row.unverified = client.unverified;
  if (client.cli) {
    row.command = client.cli->binary;
    row.command_on_path = client::find_on_path(client.cli->binary, env).has_value();
  }
  if (home && client.file) {
    const clients::PathVars vars = clients::path_vars(*home, env);
    row.user_config = clients::client_config_path(*client.file, clients::Scope::kUser, vars, env);
    row.project_config = clients::client_config_path(*client.file, clients::Scope::kProject, vars, env);
  }
  if (!home) {
    row.registration = {RegistrationState::Undetermined, "no home directory"};
    return row;
  }
  clients::RegistrationStatus status =
      clients::registration_status(client, clients::Scope::kUser, *home, launch, runner, env);
  // A registration in the project the doctor runs in serves here as well.
  if (status.state == clients::StatusState::kNotRegistered) {
    clients::RegistrationStatus project =
        clients::registration_status(client, clients::Scope::kProject, *home, launch, runner, env);
    if (project.state == clients::StatusState::kRegistered) status = std::move(project);
  }
  row.registration = registration_of(status);
  row.checked = check_of(status.source);
  row.installed = clients::client_installed(client, *home, env);
  return row;
}

std::vector<render::ClientRow> doctor_client_rows(const std::optional<std::string>& home,
                                                  clients::CommandRunner& runner, platform::Env& env,
                                                  const std::vector<std::string>& server_args) {
  client::LaunchCommand launch = client::launch_command(env);
  launch.after = server_args;
  const std::vector<clients::Client> all = clients::registry_clients();
  std::vector<render::ClientRow> rows(all.size());
  // Every client is asked at once; a hung one costs its own limit only.
  run_at_once(all.size(), [&](size_t i) { rows[i] = client_row(all[i], home, launch, runner, env); });
  return rows;
}

render::DataDirStatus data_dir_status(const PolicyOutcome& policy, const std::optional<std::filesystem::path>& requested,
                                      platform::Env& env) {
  render::DataDirStatus status;
  auto resolved = persist::check_data_dir_pin(requested, policy, env);
  if (!resolved) {
    status.error = persist::data_dir_error_text(resolved.error());
    return status;
  }
  status.path = resolved->path;
  status.source = resolved->source;
  status.endpoint = persist::probe_data_dir(resolved->path, env);
  status.log = persist::check_log(resolved->path, env.monotonic_now() + kLogCheckLimit, env);
  return status;
}

ordered_json flags_listing_json(const std::string& ns, const ordered_json& reply) {
  size_t count = 0;
  if (reply.is_object()) {
    if (auto json = reply.find("json"); json != reply.end() && json->is_object()) {
      if (auto flags = json->find("flags"); flags != json->end() && flags->is_array()) count = flags->size();
    }
  }
  ordered_json summary = ordered_json::object();
  summary["namespace"] = ns;
  summary["count"] = count;
  return summary;
}

// The autopilot of the working directory's repository; nothing outside one.
std::optional<render::DoctorAutopilot> doctor_autopilot(platform::Env& env) {
  auto cwd = env.current_dir();
  if (!cwd) return std::nullopt;
  const std::optional<std::filesystem::path> root = persist::find_project_root(*cwd, env);
  if (!root) return std::nullopt;
  const autopilot::AutopilotStatus status = autopilot::gather_autopilot_status(*root, std::nullopt, env);
  render::DoctorAutopilot out;
  out.status = autopilot::autopilot_status(status);
  out.state_line = autopilot::autopilot_state_line(status);
  autopilot::autopilot_report_section(out.section, status);
  if (status.daemon && status.daemon->is_object()) {
    for (const char* key : {"open", "kept_forks", "orphans"}) {
      auto it = status.daemon->find(key);
      out.has_findings = out.has_findings || (it != status.daemon->end() && it->is_array() && !it->empty());
    }
  }
  return out;
}

render::DoctorFacts gather_doctor_facts(const PolicyOutcome& policy, const std::optional<std::filesystem::path>& requested,
                                        clients::CommandRunner& runner, platform::Env& env,
                                        const std::vector<std::string>& server_args) {
  render::DoctorFacts facts;
  facts.home = clients::home_dir(env);
  facts.clients = doctor_client_rows(facts.home, runner, env, server_args);
  const client::LaunchCommand launch = client::launch_command(env);
  facts.program = launch.program;
  facts.leading_args = launch.args;
  facts.launch_command = launch_command_text(launch, {"mcp"});
  facts.mcp_tools = tools::tool_definitions().size();
  facts.data_dir = data_dir_status(policy, requested, env);
  facts.policy = policy;
  facts.page_build = page_build_id();
  facts.autopilot = doctor_autopilot(env);
  return facts;
}

CommandStatus doctor_command(Output& out, const GlobalArgs& global, bool verbose, const PolicyOutcome& policy) {
  platform::Env& env = platform::Env::system();
  const std::optional<ordered_json> flags = flags_summary(global, env);
  SpinnerRunner runner(render::colour_mode());
  std::optional<std::filesystem::path> requested;
  if (global.data_dir) requested = std::filesystem::path(*global.data_dir);
  const render::DoctorFacts facts = gather_doctor_facts(policy, requested, runner, env,
                                                        registration_server_args(global.data_dir, policy, env));
  std::string text;
  if (global.json) {
    ordered_json report = render::doctor_report_json(facts);
    if (flags) report["flags"] = *flags;
    text = json_compact_text(report) + "\n";
  } else {
    text = verbose ? render::doctor_verbose_text(facts) : render::doctor_summary_text(facts);
    if (flags)
      text += fmt::format("\nFlags\n  {}  {} worth a look; `zelvane flags` lists them\n",
                          (*flags)["namespace"].get<std::string>(), (*flags)["count"].get<size_t>());
    if (!verbose) text += "\n`zelvane doctor --verbose` has the full report.\n";
  }
  if (auto written = out.write(text); !written) return Err(write_error_text(written.error()));
  return {};
}

}  // namespace zelvane::commands
