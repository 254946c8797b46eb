// The doctor's reports; see doctor_report.h.
#include "render/doctor_report.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/version.h"
#include "render/text.h"

namespace zelvane::render {

const char kPersistenceNote[] =
    "Memory is written to the data directory below and survives restarts. Several clients can share it: the first "
    "one that needs the store starts a daemon that owns it, and the rest connect to that. The daemon exits once "
    "nothing has needed it for a while, and `zelvane stop` ends it now. A client run with --ephemeral keeps nothing "
    "and shares nothing.";

namespace {

using Json = ordered_json;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

bool daemon_serves(const DataDirStatus& status) { return status.endpoint && status.endpoint->port; }

bool brain_allowed(const DoctorFacts& facts) { return policy_allows(facts.policy, PolicyFeature::Brain); }

// The status word of a client row.
std::string_view status_word(const ClientRow& row) {
  switch (row.registration.state) {
    case RegistrationState::Registered: return "registered";
    case RegistrationState::PointsElsewhere: return "registered, but not to this Zelvane";
    case RegistrationState::NotRegistered: return row.installed ? "not registered" : "not installed";
    case RegistrationState::Undetermined: return row.installed ? "unknown" : "not installed";
  }
  return "unknown";
}

std::string target_text(const ClientRow& row) { return row.registration.text.value_or("another Zelvane"); }

// "  <label padded to 14><value>\n".
std::string labelled(std::string_view label, std::string_view value) {
  return fmt::format("  {:<14}{}\n", label, value);
}

std::string data_dir_line(const DataDirStatus& status) {
  if (status.path && status.source)
    return fmt::format("{} ({})", native_path_text(*status.path), persist::data_dir_source_phrase(*status.source));
  if (status.error) {
    std::string_view first = *status.error;
    first = first.substr(0, first.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return fmt::format("(none: {})", first);
  }
  return "(cannot be determined)";
}

std::string daemon_line(const DoctorFacts& facts) {
  const std::optional<Endpoint>& endpoint = facts.data_dir.endpoint;
  if (!endpoint) return "not running (one starts when a client needs it)";
  if (!endpoint->port) return fmt::format("not running; process {} holds the directory without serving", endpoint->pid);
  std::string suffix;
  if (endpoint->zelvane_version != kZelvaneVersion)
    suffix = "  <- a different version from this one; run `zelvane stop`";
  else if (endpoint->page_build != facts.page_build)
    suffix = "  <- a different build from this one; run `zelvane stop`";
  return fmt::format("127.0.0.1:{}, process {}, version {}, page build {}{}", *endpoint->port, endpoint->pid,
                     endpoint->zelvane_version.value_or("unknown"), endpoint->page_build.value_or("unknown"), suffix);
}

std::string brain_line(const DoctorFacts& facts) {
  if (!brain_allowed(facts)) return "switched off by the machine policy";
  if (!daemon_serves(facts.data_dir)) return "`zelvane brain` starts the daemon and opens it";
  return fmt::format("http://127.0.0.1:{}/brain (`zelvane brain` opens it with the read token)",
                     *facts.data_dir.endpoint->port);
}

std::string policy_line(const PolicyOutcome& policy) {
  if (!policy) return "UNREADABLE: " + policy.error().message;
  const MachinePolicy& loaded = **policy;
  if (!loaded.machine_file_present && !loaded.extra_file)
    return fmt::format("none (an administrator may place one at {})",
                       loaded.machine_file ? native_path_text(*loaded.machine_file) : "the machine location");
  return policy_status_line(loaded);
}

std::string policy_section(const PolicyOutcome& policy) {
  std::string out = "Policy\n";
  if (!policy) {
    out += labelled("file", policy.error().file);
    out += labelled("UNREADABLE", policy.error().message);
    out += "  Every command but this one stops until an administrator fixes it.\n";
    return out;
  }
  const MachinePolicy& loaded = **policy;
  out += labelled("machine file", fmt::format("{} ({})",
                                              loaded.machine_file ? native_path_text(*loaded.machine_file)
                                                                  : "(no machine location)",
                                              loaded.machine_file_present ? "present, in force" : "not present"));
  if (loaded.extra_file)
    out += labelled("extra file", fmt::format("{} (from ZELVANE_POLICY_FILE; the machine file wins where both speak)",
                                              native_path_text(*loaded.extra_file)));
  else
    out += labelled("extra file", "none (ZELVANE_POLICY_FILE is not set)");
  for (size_t i = 0; i < kPolicyFeatureCount; ++i) {
    const auto feature = static_cast<PolicyFeature>(i);
    out += fmt::format("  {:<13} {}\n", policy_feature_key(feature), loaded.allows(feature) ? "allowed" : "off");
  }
  out += labelled("data_dir", loaded.data_dir ? native_path_text(*loaded.data_dir) : "not pinned");
  return out;
}

std::string client_block(const ClientRow& row) {
  std::string out = fmt::format("  {} ({})  [{}]\n", row.display, row.id, status_word(row));
  const auto line = [&out](std::string_view label, std::string_view value) {
    out += fmt::format("    {:<12}{}\n", label, value);
  };
  if (!row.command) line("command", "(this client ships none)");
  else line("command", fmt::format("{} ({})", *row.command, row.command_on_path ? "found on PATH" : "not on PATH"));
  switch (row.checked.how) {
    case RegistrationCheck::How::ByCommand: line("checked", fmt::format("asked `{}`", row.checked.detail)); break;
    case RegistrationCheck::How::ByFile: line("checked", "read " + row.checked.detail); break;
    case RegistrationCheck::How::NotChecked: line("checked", "not checked"); break;
  }
  if (row.registration.state == RegistrationState::Undetermined && row.installed)
    line("why", row.registration.text.value_or(""));
  if (row.registration.state == RegistrationState::PointsElsewhere) {
    line("points at", target_text(row));
    line("fix", "run `zelvane init` to point it here");
  }
  line("user", row.user_config.value_or("(kept by the client; Zelvane neither reads nor writes it)"));
  if (row.project_config) line("project", *row.project_config);
  line("verified", fmt::format("{} \u2014 {}", row.verified, row.docs));
  if (row.unverified) line("unverified", *row.unverified);
  return out;
}

}  // namespace

bool needs_init(const ClientRow& row) {
  return row.installed && (row.registration.state == RegistrationState::PointsElsewhere ||
                           row.registration.state == RegistrationState::NotRegistered);
}

Json client_rows_json(const std::vector<ClientRow>& rows) {
  Json out = Json::array();
  for (const ClientRow& row : rows) {
    const RegistrationState state = row.registration.state;
    Json o = Json::object();
    o["id"] = row.id;
    o["display"] = row.display;
    o["command"] = text_or_null(row.command);
    o["command_on_path"] = row.command ? Json(row.command_on_path) : Json(nullptr);
    o["installed"] = row.installed;
    o["registered"] = state == RegistrationState::Undetermined ? Json(nullptr)
                                                               : Json(state == RegistrationState::Registered);
    o["points_at"] = state == RegistrationState::PointsElsewhere ? text_or_null(row.registration.text) : Json(nullptr);
    o["unknown_because"] =
        state == RegistrationState::Undetermined ? Json(row.registration.text.value_or("")) : Json(nullptr);
    Json checked = Json::object();
    switch (row.checked.how) {
      case RegistrationCheck::How::ByCommand:
        checked["how"] = "command";
        checked["detail"] = row.checked.detail;
        break;
      case RegistrationCheck::How::ByFile:
        checked["how"] = "file";
        checked["detail"] = row.checked.detail;
        break;
      case RegistrationCheck::How::NotChecked:
        checked["how"] = "nothing";
        checked["detail"] = nullptr;
        break;
    }
    o["checked"] = std::move(checked);
    o["user_config"] = text_or_null(row.user_config);
    o["project_config"] = text_or_null(row.project_config);
    o["verified"] = row.verified;
    o["unverified"] = text_or_null(row.unverified);
    o["docs"] = row.docs;
    out.push_back(std::move(o));
  }
  return out;
}

std::string client_fix_line(const std::vector<ClientRow>& rows) {
  std::string names;
  std::string unknown;
  bool any_registered = false;
  for (const ClientRow& row : rows) {
    any_registered = any_registered || row.registration.state == RegistrationState::Registered;
    if (row.installed && row.registration.state == RegistrationState::Undetermined)
      unknown += (unknown.empty() ? "" : ", ") + row.display;
    if (!needs_init(row)) continue;
    if (!names.empty()) names += ", ";
    names += row.display;
  }
  std::string out;
  if (!names.empty()) out += "Run `zelvane init` to register with: " + names + ".\n";
  if (!unknown.empty()) out += "Could not tell whether these have Zelvane: " + unknown + ".\n";
  if (!out.empty()) return out;
  if (any_registered) return "Every detected client has Zelvane registered.\n";
  return "No MCP clients were detected here.\n";
}

Json doctor_report_json(const DoctorFacts& facts) {
  const DataDirStatus& dir = facts.data_dir;
  Json report = Json::object();
  report["version"] = kZelvaneVersion;
  report["engine"] = kZelvaneVersion;
  report["binary"] = facts.program;
  report["launch_command"] = facts.launch_command;
  report["home"] = text_or_null(facts.home);
  report["mcp_tools"] = facts.mcp_tools;
  report["data_dir"] = dir.path ? Json(dir.path->native()) : Json(nullptr);
  report["data_dir_source"] =
      dir.source ? Json(std::string(persist::data_dir_source_word(*dir.source))) : Json(nullptr);
  if (dir.endpoint) {
    Json lock = Json::object();
    lock["pid"] = dir.endpoint->pid;
    lock["port"] = dir.endpoint->port ? Json(*dir.endpoint->port) : Json(nullptr);
    report["lock"] = std::move(lock);
  } else {
    report["lock"] = nullptr;
  }
  if (daemon_serves(dir)) {
    const Endpoint& e = *dir.endpoint;
    Json daemon = Json::object();
    daemon["port"] = *e.port;
    daemon["pid"] = e.pid;
    daemon["version"] = text_or_null(e.zelvane_version);
    daemon["version_matches"] = e.zelvane_version == kZelvaneVersion;
    daemon["page_build"] = text_or_null(e.page_build);
    daemon["page_build_matches"] = e.page_build == facts.page_build;
    report["daemon"] = std::move(daemon);
  } else {
    report["daemon"] = nullptr;
  }
  Json brain = Json::object();
  brain["built"] = true;
  brain["page_build"] = facts.page_build;
  brain["allowed"] = brain_allowed(facts);
  brain["url"] = daemon_serves(dir) ? Json(fmt::format("http://127.0.0.1:{}/brain", *dir.endpoint->port))
                                    : Json(nullptr);
  report["brain"] = std::move(brain);
  report["autopilot"] = facts.autopilot ? facts.autopilot->status : Json(nullptr);
  Json persistence = Json::object();
  persistence["enabled"] = true;
  persistence["note"] = kPersistenceNote;
  report["persistence"] = std::move(persistence);
  if (facts.policy) {
    report["policy"] = policy_report_json(**facts.policy);
  } else {
    Json policy = Json::object();
    policy["error"] = policy_error_text(facts.policy.error());
    policy["file"] = facts.policy.error().file;
    report["policy"] = std::move(policy);
  }
  bool init_needed = false;
  for (const ClientRow& row : facts.clients) init_needed = init_needed || needs_init(row);
  report["needs_init"] = init_needed;
  report["clients"] = client_rows_json(facts.clients);
  return report;
}

std::string doctor_header_text(const DoctorFacts& facts) {
  std::string out = fmt::format("zelvane {}\n", kZelvaneVersion);
  out += labelled("binary", native_path_text(facts.program));
  if (!facts.leading_args.empty()) out += labelled("launches as", facts.launch_command);
  out += labelled("home", facts.home ? native_path_text(*facts.home) : "(not found)");
  out += labelled("data dir", data_dir_line(facts.data_dir));
  out += labelled("daemon", daemon_line(facts));
  out += labelled("brain", brain_line(facts));
  out += labelled("page build", facts.page_build +
                                    "  (the page's footer shows the daemon's; the two match when the daemon was "
                                    "started from this binary)");
  out += labelled("autopilot", facts.autopilot ? facts.autopilot->state_line
                                               : "not in a repository; autopilot is per repository");
  out += labelled("policy", policy_line(facts.policy));
  return out;
}

std::string doctor_summary_text(const DoctorFacts& facts) {
  std::string out = doctor_header_text(facts) + "\n";
  if (facts.autopilot && facts.autopilot->has_findings) out += facts.autopilot->section + "\n";
  out += "Clients\n";
  size_t width = 0;
  for (const ClientRow& row : facts.clients) width = std::max(width, char_count(row.display));
  for (const ClientRow& row : facts.clients) {
    out += "  " + row.display + std::string(width - char_count(row.display), ' ') + "  ";
    out += status_word(row);
    if (row.registration.state == RegistrationState::PointsElsewhere) out += " (points at " + target_text(row) + ")";
    if (row.installed && row.registration.timed_out) out += " (" + row.registration.text.value_or("") + ")";
    if (row.unverified) out += "  (registry entry unverified)";
    out += "\n";
  }
  out += "\n" + client_fix_line(facts.clients);
  return out;
}

std::string doctor_verbose_text(const DoctorFacts& facts) {
  std::string out = doctor_header_text(facts);
  out += labelled("engine", fmt::format("zelvane-core {}", kZelvaneVersion));
  out += labelled("mcp tools", std::to_string(facts.mcp_tools));
  out += labelled("lock", facts.data_dir.endpoint ? fmt::format("held by process {}", facts.data_dir.endpoint->pid)
                                                  : "free");
  out += "\nPersistence\n";
  for (const std::string& line : wrap_words(kPersistenceNote, 75)) out += "  " + line + "\n";
  out += "\n" + policy_section(facts.policy) + "\n";
  if (facts.autopilot) out += facts.autopilot->section + "\n";
  out += "Clients\n";
  for (const ClientRow& row : facts.clients) out += client_block(row);
  out += "\n" + client_fix_line(facts.clients);
  return out;
}

std::vector<std::string> wrap_words(std::string_view text, size_t below) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t\n\r", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(" \t\n\r", start), text.size());
    const std::string_view word = text.substr(start, end - start);
    if (line.empty()) {
      line = word;
    } else if (char_count(line) + 1 + char_count(word) < below) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      line = word;
    }
    at = end;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace zelvane::render
