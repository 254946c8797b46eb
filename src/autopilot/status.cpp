#include "autopilot/status.h"

#include <algorithm>

#include "autopilot/hook.h"
#include "client/daemon_client.h"
#include "clients/registry.h"
#include "persist/datadir.h"
#include "persist/dirlock.h"
#include "persist/git.h"
#include "persist/namespace.h"
#include "persist/policy.h"
#include "records/daemon_protocol.h"
#include "render/event_time.h"
#include "render/text.h"

namespace zelvane::autopilot {
namespace {

constexpr size_t kLabelWidth = 13;
constexpr size_t kJournalLines = 8;

std::string labelled(std::string_view label, std::string_view value) {
  std::string line = "  " + std::string(label);
  if (label.size() < kLabelWidth) line.append(kLabelWidth - label.size(), ' ');
  return line + " " + std::string(value);
}

std::string painted(bool colour, int r, int g, int b, std::string_view piece) {
  if (!colour) return std::string(piece);
  return "\x1b[38;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m" +
         std::string(piece) + "\x1b[0m";
}

std::string_view hook_state_word(clients::HookInstallState state) {
  switch (state) {
    case clients::HookInstallState::kInstalled:
      return "installed";
    case clients::HookInstallState::kPartial:
      return "partial";
    default:
      return "not installed";
  }
}

std::string_view hook_state_text(clients::HookInstallState state) {
  switch (state) {
    case clients::HookInstallState::kInstalled:
      return "hooks installed";
    case clients::HookInstallState::kPartial:
      return "hooks partly installed; run `zelvane init --project --autopilot` again";
    default:
      return "hooks not installed";
  }
}

const toml::FileShape* loaded_shape(const AutopilotStatus& status) {
  if (!status.file || !*status.file) return nullptr;
  return &(*status.file)->shape;
}

// The view read key by key: a key counts only on an object and with the type asked.
std::string text_of(const ordered_json& object, std::string_view key, std::string_view fallback) {
  if (!object.is_object()) return std::string(fallback);
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

const ordered_json& list_of(const ordered_json& object, std::string_view key) {
  static const ordered_json empty = ordered_json::array();
  if (!object.is_object()) return empty;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

std::vector<std::string> kept_fork_names(const ordered_json& view) {
  std::vector<std::string> names;
  for (const ordered_json& name : list_of(view, "kept_forks"))
    if (name.is_string()) names.push_back(name.get<std::string>());
  return names;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : "") + parts[i];
  return out;
}

std::optional<ordered_json> daemon_view(const std::filesystem::path& root,
                                        const std::optional<std::filesystem::path>& data_dir, const std::string& ns,
                                        platform::Env& env) {
  auto dir = persist::check_data_dir_pin(data_dir, machine_policy(), env);
  if (!dir) return std::nullopt;
  const std::optional<Endpoint> endpoint = persist::probe_data_dir(dir->path, env);
  if (!endpoint || !client::endpoint_serves(*endpoint)) return std::nullopt;
  auto address = client::daemon_endpoint_url(*endpoint);
  if (!address) return std::nullopt;
  protocol::StatusRequest request{ns, std::nullopt, std::nullopt};
  if (auto dirs = persist::find_git_dir(root, env)) {
    request.repo = persist::git_dir_text(dirs->common_dir);
    request.git_branches = persist::sorted_local_branches(*dirs, env);
  }
  auto runtime = platform::Runtime::start(1, 1);
  if (!runtime) return std::nullopt;
  client::DaemonClient daemon(*address);
  auto task = client::daemon_request(daemon, protocol::Route::kAutopilot, protocol::autopilot_request_to_json(request),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(kStatusRequestLimit));
  auto ran = (*runtime)->block_on(std::move(task));
  if (!ran || !*ran || (*ran)->status != 200) return std::nullopt;
  return std::move((*ran)->body);
}

}  // namespace

AutopilotStatus gather_autopilot_status(const std::filesystem::path& root,
                                        const std::optional<std::filesystem::path>& data_dir, platform::Env& env) {
  AutopilotStatus status;
  status.root = root;
  auto ns = persist::namespace_from_args(std::nullopt, platform::env_text(env, "ZELVANE_NAMESPACE"), root, env);
  status.ns = ns ? ns->name : std::string(persist::kDefaultNamespace);
  for (const clients::Client& client : clients::registry_clients()) {
    if (!client.hooks) {
      status.unverified.push_back(client.display);
      continue;
    }
    std::filesystem::path settings = root;
    std::string_view rest = client.hooks->project_local;
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      if (slash != 0) settings /= std::string(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    status.hooks.push_back(ClientHookStatus{client.display, client.id, client.hooks->project_local,
                                            clients::hooks_installed(settings, env)});
  }
  status.file = load_autopilot_file(env, root);
  status.policy_allows = policy_allows(machine_policy(), PolicyFeature::Autopilot);
  status.daemon = daemon_view(root, data_dir, status.ns, env);
  return status;
}

std::string autopilot_state_line(const AutopilotStatus& status) {
  const std::string name(kAutopilotFileName);
  if (!status.policy_allows) return "switched off by the machine policy";
  if (!status.file) return "off: " + status.file.error();
  const toml::FileShape* shape = loaded_shape(status);
  if (!shape) return "off (no " + name + " here; `zelvane init --project --autopilot` switches it on)";
  if (!shape->enabled.value_or(false)) return "off (" + name + ": enabled = false)";
  std::vector<std::string> parts;
  if (shape->follow.git_branch.value_or(false)) parts.push_back("memory follows the git branch");
  if (shape->fork.before_risky.value_or(false)) {
    std::vector<std::string> names;
    for (const ClientHookStatus& hook : status.hooks)
      if (hook.state != clients::HookInstallState::kNotInstalled) names.push_back(hook.display);
    parts.push_back(names.empty() ? "forks before risky steps: no client's hooks installed"
                                  : "forks before risky steps through " + joined(names, ", "));
  }
  if (parts.empty()) return "on, with both halves switched off in the file";
  return "on: " + joined(parts, "; ");
}

ordered_json autopilot_status(const AutopilotStatus& status) {
  const toml::FileShape* shape = loaded_shape(status);
  const bool on = status.policy_allows && shape && shape->enabled.value_or(false);
  bool any_hooks = false;
  for (const ClientHookStatus& hook : status.hooks) any_hooks |= hook.state != clients::HookInstallState::kNotInstalled;
  ordered_json file = ordered_json::object();
  file["present"] = !status.file || *status.file;
  if (!status.file) {
    file["error"] = status.file.error();
  } else if (shape) {
    file["path"] = (*status.file)->path;
    file["enabled"] = shape->enabled.value_or(false);
    file["follow_git"] = shape->follow.git_branch.value_or(false);
    file["fork_before_risky"] = shape->fork.before_risky.value_or(false);
    file["check"] = shape->fork.check ? ordered_json(*shape->fork.check) : ordered_json(nullptr);
    file["timeout_seconds"] = shape->fork.timeout_seconds.value_or(kDefaultCheckTimeoutSeconds);
    file["max_files"] = shape->fork.max_files.value_or(kDefaultMaxFiles);
    file["extra_rules"] = shape->fork.extra_rules;
    file["ignore_rules"] = shape->fork.ignore_rules;
  }
  ordered_json hooks = ordered_json::array();
  for (const ClientHookStatus& hook : status.hooks) {
    ordered_json row = ordered_json::object();
    row["id"] = hook.id;
    row["display"] = hook.display;
    row["file"] = hook.file;
    row["hooks"] = hook_state_word(hook.state);
    hooks.push_back(std::move(row));
  }
  ordered_json report = ordered_json::object();
  report["op"] = "autopilot status";
  report["root"] = status.root.native();
  report["namespace"] = status.ns;
  report["state"] = autopilot_state_line(status);
  report["follows_git"] = on && shape->follow.git_branch.value_or(false);
  report["forks_before_risky"] = on && shape->fork.before_risky.value_or(false) && any_hooks;
  report["policy_allows"] = status.policy_allows;
  report["file"] = std::move(file);
  report["clients"] = std::move(hooks);
  report["unverified_clients"] = status.unverified;
  report["daemon"] = status.daemon ? *status.daemon : ordered_json(nullptr);
  return report;
}

std::vector<std::string> autopilot_status_lines(const AutopilotStatus& status, bool colour) {
  const std::string name(kAutopilotFileName);
  std::vector<std::string> lines;
  lines.push_back("autopilot for " + render::native_path_text(status.root) + " (project `" + status.ns + "`)");
  lines.push_back(labelled("state", autopilot_state_line(status)));
  const toml::FileShape* shape = loaded_shape(status);
  const auto yes = [](bool b) { return b ? "true" : "false"; };
  if (!status.file) {
    lines.push_back(labelled("file", name + " cannot be used: " + status.file.error()));
  } else if (!shape) {
    lines.push_back(labelled("file", name + " (absent)"));
  } else {
    lines.push_back(labelled("file", name + ": enabled = " + yes(shape->enabled.value_or(false)) +
                                         ", follow.git_branch = " + yes(shape->follow.git_branch.value_or(false)) +
                                         ", fork.before_risky = " + yes(shape->fork.before_risky.value_or(false))));
    lines.push_back(labelled(
        "check", shape->fork.check
                     ? "`" + *shape->fork.check + "`, up to " +
                           std::to_string(shape->fork.timeout_seconds.value_or(kDefaultCheckTimeoutSeconds)) + " s"
                     : "none: a command is judged by its own outcome, an edit sweep is kept as a fork"));
    lines.push_back(labelled("max files", std::to_string(shape->fork.max_files.value_or(kDefaultMaxFiles)) +
                                              " distinct files in one sweep before memory is forked"));
    if (!shape->fork.extra_rules.empty() || !shape->fork.ignore_rules.empty())
      lines.push_back(labelled("rules", std::to_string(shape->fork.extra_rules.size()) + " of this project's own, " +
                                            std::to_string(shape->fork.ignore_rules.size()) +
                                            " built-in switched off"));
  }
  lines.push_back(labelled("policy", status.policy_allows ? "allows autopilot" : "switches autopilot off machine-wide"));
  for (const ClientHookStatus& hook : status.hooks)
    lines.push_back(labelled(hook.display, std::string(hook_state_text(hook.state)) + " (" + hook.file + ")"));
  if (!status.unverified.empty())
    lines.push_back(labelled("other clients", "automatic forks are off for " + joined(status.unverified, ", ") +
                                                  ": their hook systems are unverified"));
  if (!status.daemon) {
    lines.push_back(labelled("daemon", "not running; open forks, orphans and the journal are shown while one is"));
    return lines;
  }
  const ordered_json& view = *status.daemon;
  lines.push_back(labelled("daemon", "connected"));
  const ordered_json& open = list_of(view, "open");
  for (const ordered_json& fork : open) {
    std::string client;
    if (fork.is_object()) {
      if (auto it = fork.find("client"); it != fork.end() && it->is_string()) client = ", " + it->get<std::string>();
    }
    lines.push_back(labelled("open fork", text_of(fork, "fork", "?") + " from " + text_of(fork, "parent", "?") +
                                              " before `" + text_of(fork, "action", "?") +
                                              "` (rule: " + text_of(fork, "rule", "?") + ")" + client));
  }
  if (open.empty()) lines.push_back(labelled("open forks", "none"));
  if (auto kept = kept_fork_names(view); !kept.empty())
    lines.push_back(labelled("kept forks", joined(kept, ", ") +
                                               ": merge with `zelvane merge <fork>` or discard with `zelvane "
                                               "discard <fork> --lesson`"));
  const ordered_json& orphans = list_of(view, "orphans");
  for (const ordered_json& orphan : orphans) {
    lines.push_back(labelled("orphan", painted(colour, 232, 163, 61, text_of(orphan, "branch", "?")) + " (" +
                                           text_of(orphan, "why", "") + ")"));
    for (const ordered_json& step : list_of(orphan, "merge_then_discard"))
      lines.push_back(std::string(18, ' ') + (step.is_string() ? step.get<std::string>() : std::string()));
    lines.push_back(std::string(16, ' ') + "or " + text_of(orphan, "discard", ""));
  }
  if (orphans.empty()) lines.push_back(labelled("orphans", "none: every branch memory followed still exists in git"));
  const ordered_json& journal = list_of(view, "journal");
  if (journal.empty()) {
    lines.push_back(labelled("journal", "nothing yet"));
    return lines;
  }
  lines.push_back(labelled("journal", "newest last"));
  for (size_t i = journal.size() > kJournalLines ? journal.size() - kJournalLines : 0; i < journal.size(); ++i) {
    const ordered_json& entry = journal[i];
    std::string kind = text_of(entry, "kind", "");
    if (const size_t chars = render::char_count(kind); chars < 9) kind.append(9 - chars, ' ');
    lines.push_back("    " + painted(colour, 28, 114, 147, render::fmt_event_time(text_of(entry, "time", ""))) + "  " +
                    kind + " " + text_of(entry, "detail", ""));
  }
  return lines;
}

void autopilot_report_section(std::string& out, const AutopilotStatus& status) {
  out += "Autopilot\n";
  out += "  state         " + autopilot_state_line(status) + "\n";
  if (!status.daemon) {
    out += "  daemon        not running; forks and orphans are listed while one is\n";
    return;
  }
  const ordered_json& view = *status.daemon;
  for (const ordered_json& fork : list_of(view, "open"))
    out += "  open fork     " + text_of(fork, "fork", "?") + " before `" + text_of(fork, "action", "?") +
           "` (rule: " + text_of(fork, "rule", "?") + ")\n";
  if (auto kept = kept_fork_names(view); !kept.empty())
    out += "  kept forks    " + joined(kept, ", ") +
           ": `zelvane merge <fork>` or `zelvane discard <fork> --lesson \"...\"`\n";
  const ordered_json& orphans = list_of(view, "orphans");
  if (orphans.empty()) out += "  orphans       none\n";
  for (const ordered_json& orphan : orphans) {
    out += "  orphan        " + text_of(orphan, "branch", "?") + " (" + text_of(orphan, "why", "") + ")\n";
    for (const ordered_json& step : list_of(orphan, "merge_then_discard"))
      out += "                  " + (step.is_string() ? step.get<std::string>() : std::string()) + "\n";
    out += "                or " + text_of(orphan, "discard", "") + "\n";
  }
}

}  // namespace zelvane::autopilot
