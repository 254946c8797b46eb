// The reports of `zelvane doctor`, built from facts the command gathered:
// the JSON report, the short and the full text, and the client rows' JSON
// form and closing fix line. Pure functions of their arguments; any thread.
// The texts carry no colour, whatever the colour mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "persist/datadir.h"
#include "persist/policy.h"
#include "records/endpoint.h"

namespace zelvane::render {

// Whether this server is registered with a client and launches this program.
enum class RegistrationState : uint8_t { Registered = 0, PointsElsewhere = 1, NotRegistered = 2, Undetermined = 3 };

struct Registration {
  RegistrationState state = RegistrationState::NotRegistered;
  // PointsElsewhere: what it launches, when known; Undetermined: the reason.
  std::optional<std::string> text;
  bool timed_out = false;  // Undetermined: the client's status command did not answer in its limit
};

// How the registration was found out: the status command line, the config
// file's path, or not at all.
struct RegistrationCheck {
  enum class How : uint8_t { ByCommand, ByFile, NotChecked };
  How how = How::NotChecked;
  std::string detail;
};

// One registry client as the doctor sees it.
struct ClientRow {
  Registration registration;
  std::string id;
  std::string display;
  std::string docs;
  std::string verified;
  std::optional<std::string> command;  // the client's own command, when it has one
  bool command_on_path = false;
  std::optional<std::string> user_config;
  std::optional<std::string> project_config;
  std::optional<std::string> unverified;  // the registry's note on what could not be confirmed
  RegistrationCheck checked;
  bool installed = false;
};

// Installed, and registered to something else or not at all.
bool needs_init(const ClientRow& row);
ordered_json client_rows_json(const std::vector<ClientRow>& rows);
// "Run `zelvane init` to register with: A, B." and "Could not tell whether
// these have Zelvane: C, D." (installed, undetermined) when either has a
// name; else "Every detected client has Zelvane registered." or "No MCP
// clients were detected here."; each line ends with "\n".
std::string client_fix_line(const std::vector<ClientRow>& rows);

// The data directory a client started here without options would use, and
// the daemon that holds it (when its endpoint file could be read).
struct DataDirStatus {
  std::optional<std::filesystem::path> path;
  std::optional<persist::DataDirSource> source;
  std::optional<std::string> error;  // resolution failed
  std::optional<Endpoint> endpoint;
};

// The autopilot of the working directory's repository, as its own layer words it.
struct DoctorAutopilot {
  ordered_json status;     // the `autopilot status` object
  std::string state_line;  // one line on its state
  std::string section;     // the "Autopilot" text section, ending with a line break
  bool has_findings = false;  // the daemon listed orphans, open forks or kept forks
};

// What the reports are made of.
struct DoctorFacts {
  std::string program;                    // the launch command's program
  std::vector<std::string> leading_args;  // its arguments before `mcp`
  std::string launch_command;             // the whole command line a registration launches
  std::optional<std::string> home;
  size_t mcp_tools = 0;
  DataDirStatus data_dir;
  std::optional<DoctorAutopilot> autopilot;  // nothing outside a repository
  PolicyOutcome policy = Err(PolicyError{});
  std::string page_build;  // this program's
  std::vector<ClientRow> clients;
};

// The sixteen members, in order ("flags" is the caller's).
ordered_json doctor_report_json(const DoctorFacts& facts);
// The header lines both texts begin with.
std::string doctor_header_text(const DoctorFacts& facts);
std::string doctor_summary_text(const DoctorFacts& facts);
std::string doctor_verbose_text(const DoctorFacts& facts);

// The persistence note, and the note wrapped into lines below 75 characters.
extern const char kPersistenceNote[];
std::vector<std::string> wrap_words(std::string_view text, size_t below);

}  // namespace zelvane::render
