// The doctor's reports from gathered facts: the JSON members and their
// order, the header's lines for each daemon and data-directory state, the
// policy section, the client lines and blocks, the fix line, and the wrap of
// the persistence note.
#include "render/doctor_report.h"

#include <gtest/gtest.h>

#include "base/version.h"

namespace zelvane::render {
namespace {

using Json = ordered_json;

// Json is the ordered variant here, which iterates in insertion order. Comparing this list
// therefore checks the order of the members as well as their names.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Sets the path alone and leaves the rest at its defaults. The reports then describe the policy as
// none, or its file as not present, while still naming where it would be.
MachinePolicy empty_policy() {
  MachinePolicy policy;
  policy.machine_file = "/etc/zelvane/policy.toml";
  return policy;
}

// Baseline of a found data directory with no daemon, no clients and a readable policy; each test
// changes what it needs. The facts keep a pointer to the policy, not a copy, so the caller's
// policy must live until the last report is built from them.
DoctorFacts facts_with(const MachinePolicy& policy) {
  DoctorFacts facts;
  facts.program = "/usr/bin/zelvane";
  facts.launch_command = "/usr/bin/zelvane mcp";
  facts.home = "/home/ann";
  facts.mcp_tools = 16;
  facts.data_dir.path = "/home/ann/.local/share/zelvane";
  facts.data_dir.source = persist::DataDirSource::PerUser;
  facts.policy = &policy;
  facts.page_build = "0123456789ab";
  return facts;
}

// The process and port are fixed because the tests vary just the two values that are compared with
// this binary. An empty optional means the daemon's value is not known, which the header prints as
// "unknown" and the JSON as null.
Endpoint serving(std::optional<std::string> version, std::optional<std::string> page_build) {
  Endpoint e;
  e.pid = 42;
  e.port = 4100;
  e.zelvane_version = std::move(version);
  e.page_build = std::move(page_build);
  return e;
}

// The meaning of text depends on the state: for PointsElsewhere it is the other program's path,
// for Undetermined the reason. The remaining fields are fixed values that the verbose block prints
// back.
ClientRow row(std::string display, RegistrationState state, bool installed, std::optional<std::string> text = {}) {
  ClientRow r;
  // Must come before the move on the next line, which may leave display empty. As a result id and
  // display are equal, which is why the verbose text reads "Zed (Zed)".
  r.id = display;
  r.display = std::move(display);
  r.registration = {state, std::move(text)};
  r.installed = installed;
  r.verified = "2026-11-01";
  r.docs = "https://example.org/docs";
  return r;
}

// The member order is part of the contract, so adding or moving a member means changing this list.
TEST(DoctorReportJson, SixteenMembersInOrderWithoutADaemon) {
  const MachinePolicy policy = empty_policy();
  const Json report = doctor_report_json(facts_with(policy));
  EXPECT_EQ(keys(report), (std::vector<std::string>{"version", "engine", "binary", "launch_command", "home",
                                                      "mcp_tools", "data_dir", "data_dir_source", "lock", "daemon",
                                                      "brain", "autopilot", "persistence", "policy", "needs_init",
                                                      "clients"}));
  EXPECT_EQ(report["version"], kZelvaneVersion);
  EXPECT_EQ(report["data_dir_source"], "per-user");
  // Without a daemon these members are present as null, not left out, so the set of keys stays the
  // same.
  EXPECT_TRUE(report["lock"].is_null() && report["daemon"].is_null() && report["autopilot"].is_null());
  EXPECT_EQ(report["brain"], Json({{"built", true}, {"page_build", "0123456789ab"}, {"allowed", true}, {"url", nullptr}}));
  // The string is taken out first because size() on a Json string counts one value, not its
  // characters. The 346 agrees with the wrap test below: its five lines add up to 342, and four
  // line breaks each replace one space.
  EXPECT_EQ(report["persistence"]["note"].get<std::string>().size(), 346u);
  EXPECT_EQ(report["policy"], policy_report_json(policy));
}

// Checks each daemon through both the JSON and the header, so the two reports cannot drift apart
// about which parts match.
TEST(DoctorReportJson, TheDaemonAndItsMatches) {
  const MachinePolicy policy = empty_policy();
  struct Case {
    Endpoint endpoint;
    Json daemon;
    std::string line;
  };
  const std::string base = "127.0.0.1:4100, process 42, version ";
  // The four cases are both parts equal, page build unknown, version different, and both
  // different. An unknown value counts as a mismatch. In the last case the hint mentions the
  // version alone, so a version mismatch takes precedence over a page build mismatch.
  const std::vector<Case> cases = {
      {serving(kZelvaneVersion, "0123456789ab"),
       {{"port", 4100}, {"pid", 42}, {"version", kZelvaneVersion}, {"version_matches", true},
        {"page_build", "0123456789ab"}, {"page_build_matches", true}},
       base + kZelvaneVersion + ", page build 0123456789ab"},
      {serving(kZelvaneVersion, std::nullopt),
       {{"port", 4100}, {"pid", 42}, {"version", kZelvaneVersion}, {"version_matches", true},
        {"page_build", nullptr}, {"page_build_matches", false}},
       base + kZelvaneVersion + ", page build unknown  <- a different build from this one; run `zelvane stop`"},
      {serving("0.2.0", "0123456789ab"),
       {{"port", 4100}, {"pid", 42}, {"version", "0.2.0"}, {"version_matches", false},
        {"page_build", "0123456789ab"}, {"page_build_matches", true}},
       base + "0.2.0, page build 0123456789ab  <- a different version from this one; run `zelvane stop`"},
      {serving(std::nullopt, "ffffffffffff"),
       {{"port", 4100}, {"pid", 42}, {"version", nullptr}, {"version_matches", false},
        {"page_build", "ffffffffffff"}, {"page_build_matches", false}},
       base + "unknown, page build ffffffffffff  <- a different version from this one; run `zelvane stop`"},
  };
  for (const Case& c : cases) {
    DoctorFacts facts = facts_with(policy);
    facts.data_dir.endpoint = c.endpoint;
    const Json report = doctor_report_json(facts);
    EXPECT_EQ(report["daemon"], c.daemon);
    EXPECT_EQ(report["lock"], Json({{"pid", 42}, {"port", 4100}}));
    // The brain's address is built from the daemon's port; without a serving daemon it is null, as
    // in the test above.
    EXPECT_EQ(report["brain"]["url"], "http://127.0.0.1:4100/brain");
    // The search includes the indent and the line feed, so it matches a complete line. Without the
    // line feed the first case would also pass if a mismatch hint followed the page build.
    EXPECT_NE(doctor_header_text(facts).find("  daemon        " + c.line + "\n"), std::string::npos) << c.line;
  }
  DoctorFacts starting = facts_with(policy);
  starting.data_dir.endpoint = serving(kZelvaneVersion, "0123456789ab");
  // A process without a port holds the directory but does not serve. The lock then still names
  // process 42, with a null port, while daemon is null even though the version and page build are
  // known and match.
  starting.data_dir.endpoint->port.reset();
  const Json report = doctor_report_json(starting);
  EXPECT_EQ(report["lock"], Json({{"pid", 42}, {"port", nullptr}}));
  EXPECT_TRUE(report["daemon"].is_null());
  EXPECT_NE(doctor_header_text(starting).find(
                "  daemon        not running; process 42 holds the directory without serving\n"),
            std::string::npos);
}

// The doctor still produces all its reports when the policy cannot be read, so that it can explain
// the problem.
TEST(DoctorReport, AnUnreadablePolicyIsReportedNotFatal) {
  DoctorFacts facts = facts_with(empty_policy());
  // The error replaces the policy pointer, so the member holds either a policy or the reason there
  // is none. This has to happen before a report is built, because the policy passed above was a
  // temporary that is already gone.
  facts.policy = Err(PolicyError{"/etc/zelvane/policy.toml", "expected `=` at line 1"});
  facts.data_dir = DataDirStatus{};
  // The data directory carries the same policy error as its own reason, which the header prints in
  // the brackets after "none".
  facts.data_dir.error = policy_error_text(facts.policy.error());
  const Json report = doctor_report_json(facts);
  // The section shrinks to two members when unreadable, so a consumer can tell the cases apart by
  // the presence of error.
  EXPECT_EQ(keys(report["policy"]), (std::vector<std::string>{"error", "file"}));
  EXPECT_EQ(report["policy"]["file"], "/etc/zelvane/policy.toml");
  EXPECT_EQ(report["policy"]["error"], policy_error_text(facts.policy.error()));
  // An unreadable policy counts as forbidding the brain, not as allowing it, and the header says
  // it is switched off by the policy.
  EXPECT_EQ(report["brain"]["allowed"], false);
  EXPECT_TRUE(report["data_dir"].is_null() && report["data_dir_source"].is_null());
  const std::string header = doctor_header_text(facts);
  EXPECT_NE(header.find("  data dir      (none: the policy file /etc/zelvane/policy.toml could not be read: "
                        "expected `=` at line 1)\n"),
            std::string::npos);
  EXPECT_NE(header.find("  brain         switched off by the machine policy\n"), std::string::npos);
  EXPECT_NE(header.find("  policy        UNREADABLE: expected `=` at line 1\n"), std::string::npos);
  EXPECT_NE(doctor_verbose_text(facts).find("Policy\n  file          /etc/zelvane/policy.toml\n"
                                            "  UNREADABLE    expected `=` at line 1\n"
                                            "  Every command but this one stops until an administrator fixes it.\n"),
            std::string::npos);
}

// The first half compares the complete header, so an additional or missing line fails. The second
// half looks at the lines that change when the program is started through an interpreter and the
// directories are unknown.
TEST(DoctorText, HeaderLinesAndTheHint) {
  MachinePolicy policy = empty_policy();
  DoctorFacts facts = facts_with(policy);
  const std::string plain = doctor_header_text(facts);
  EXPECT_EQ(plain,
            std::string("zelvane ") + kZelvaneVersion +
                "\n"
                "  binary        /usr/bin/zelvane\n"
                "  home          /home/ann\n"
                "  data dir      /home/ann/.local/share/zelvane (per-user)\n"
                "  daemon        not running (one starts when a client needs it)\n"
                "  brain         `zelvane brain` starts the daemon and opens it\n"
                "  page build    0123456789ab  (the page's footer shows the daemon's; the two match when the daemon "
                "was started from this binary)\n"
                "  autopilot     not in a repository; autopilot is per repository\n"
                "  policy        none (an administrator may place one at /etc/zelvane/policy.toml)\n");
  // With leading arguments the header gains a "launches as" line, placed directly before home. The
  // plain header above has no such line although its launch command was set as well.
  facts.leading_args = {"-m", "zelvane"};
  facts.launch_command = "/usr/bin/python3 -m zelvane mcp";
  facts.home.reset();
  // No path and no error gives "(cannot be determined)"; the policy test above has an error, and
  // its text is shown instead.
  facts.data_dir = DataDirStatus{};
  EXPECT_NE(doctor_header_text(facts).find("  launches as   /usr/bin/python3 -m zelvane mcp\n  home          (not found)\n"
                                           "  data dir      (cannot be determined)\n"),
            std::string::npos);
}

// Pins the line lengths at a width of 75. The longest line is 73, and a change to the wording of
// the note or to the wrapping rule moves these numbers.
TEST(DoctorText, ThePersistenceNoteWrapsIntoFiveLines) {
  const std::vector<std::string> lines = wrap_words(kPersistenceNote, 75);
  std::vector<size_t> lengths;
  for (const std::string& line : lines) lengths.push_back(line.size());
  EXPECT_EQ(lengths, (std::vector<size_t>{68, 73, 72, 68, 61}));
  EXPECT_TRUE(lines[0].ends_with("survives restarts."));
  EXPECT_TRUE(lines[3].ends_with("ends it now. A"));
}

// Clients that are not installed have no effect on the result. Installed ones split into those
// that need init, either unregistered or pointing elsewhere, and those that could not be asked.
// When both groups have members, both sentences appear, the init one first.
TEST(ClientFixLine, NamesTheInstalledThatNeedInitAndThoseThatCouldNotBeAsked) {
  using S = RegistrationState;
  // In the second case B points elsewhere but is not installed, so it does not spoil "Every
  // detected client". In the fifth the one undetermined client is not installed either, so the
  // answer is that none were detected.
  const std::vector<std::pair<std::vector<ClientRow>, std::string>> cases = {
      {{row("A", S::NotRegistered, true), row("B", S::Registered, true), row("C", S::PointsElsewhere, true)},
       "Run `zelvane init` to register with: A, C.\n"},
      {{row("A", S::Registered, true), row("B", S::PointsElsewhere, false)},
       "Every detected client has Zelvane registered.\n"},
      // An installed client that could not be asked is not "no client".
      {{row("A", S::Undetermined, true, "why"), row("B", S::NotRegistered, false)},
       "Could not tell whether these have Zelvane: A.\n"},
      {{row("A", S::Undetermined, true, "why"), row("B", S::Registered, true), row("C", S::NotRegistered, true)},
       "Run `zelvane init` to register with: C.\nCould not tell whether these have Zelvane: A.\n"},
      {{row("A", S::Undetermined, false, "why")}, "No MCP clients were detected here.\n"},
      {{}, "No MCP clients were detected here.\n"},
  };
  for (const auto& [rows, line] : cases) EXPECT_EQ(client_fix_line(rows), line);
}

// The two rows exercise the state that fills points_at and the state that fills unknown_because;
// both come from the same text of the registration.
TEST(ClientRowsJson, KeysInOrderAndWhatEachStateSays) {
  ClientRow elsewhere = row("Claude Code", RegistrationState::PointsElsewhere, true, "/opt/old/zelvane");
  elsewhere.command = "claude";
  elsewhere.checked = {RegistrationCheck::How::ByCommand, "claude mcp get zelvane"};
  ClientRow unknown = row("Cline", RegistrationState::Undetermined, false, "no home directory");
  unknown.unverified = "not confirmed";
  const Json json = client_rows_json({elsewhere, unknown});
  EXPECT_EQ(keys(json[0]), (std::vector<std::string>{"id", "display", "command", "command_on_path", "installed",
                                                       "registered", "points_at", "unknown_because", "checked",
                                                       "user_config", "project_config", "verified", "unverified",
                                                       "docs"}));
  // Pointing at another program counts as not registered, while a state that could not be
  // determined gives null. A consumer must therefore handle three values here.
  EXPECT_EQ(json[0]["registered"], false);
  EXPECT_EQ(json[0]["points_at"], "/opt/old/zelvane");
  EXPECT_EQ(json[0]["checked"], Json({{"how", "command"}, {"detail", "claude mcp get zelvane"}}));
  // False because a command is set but was not found on the path; the second row has no command at
  // all, so its value is null.
  EXPECT_EQ(json[0]["command_on_path"], false);
  EXPECT_TRUE(json[1]["registered"].is_null() && json[1]["command"].is_null() && json[1]["command_on_path"].is_null());
  EXPECT_EQ(json[1]["unknown_because"], "no home directory");
  // A row whose check was not filled in still has the member, with "nothing" as the method and a
  // null detail.
  EXPECT_EQ(json[1]["checked"], Json({{"how", "nothing"}, {"detail", nullptr}}));
}

// One client points elsewhere and is checked by a command, the other is not installed and is
// checked by a file. Between them they show the optional lines of a block and when these are left
// out.
TEST(DoctorText, ClientLinesAndBlocks) {
  const MachinePolicy policy = empty_policy();
  DoctorFacts facts = facts_with(policy);
  // No path is given for the other program, so both texts fall back to "another Zelvane".
  ClientRow elsewhere = row("Claude Code", RegistrationState::PointsElsewhere, true);
  elsewhere.unverified = "not confirmed";
  elsewhere.command = "claude";
  elsewhere.command_on_path = true;
  elsewhere.checked = {RegistrationCheck::How::ByCommand, "claude mcp get zelvane"};
  ClientRow file = row("Zed", RegistrationState::NotRegistered, false);
  file.user_config = "/home/ann/.config/zed/settings.json";
  file.checked = {RegistrationCheck::How::ByFile, "/home/ann/.config/zed/settings.json"};
  facts.clients = {elsewhere, file};
  const std::string summary = doctor_summary_text(facts);
  // Names are padded to the longest, the 11 characters of "Claude Code", plus two spaces, so "Zed"
  // is followed by ten. Not being installed hides the registration state of Zed and keeps it out
  // of the fix line.
  EXPECT_NE(summary.find("\nClients\n"
                         "  Claude Code  registered, but not to this Zelvane (points at another Zelvane)  (registry "
                         "entry unverified)\n"
                         "  Zed          not installed\n"
                         "\nRun `zelvane init` to register with: Claude Code.\n"),
            std::string::npos)
      << summary;
  const std::string verbose = doctor_verbose_text(facts);
  // The first block has no user_config, so its user line says that the client keeps the file
  // itself. Only the first block has "points at" and "fix" lines. The whole text is printed on
  // failure because a failed search shows nothing about where it differs.
  EXPECT_NE(verbose.find("Clients\n"
                         "  Claude Code (Claude Code)  [registered, but not to this Zelvane]\n"
                         "    command     claude (found on PATH)\n"
                         "    checked     asked `claude mcp get zelvane`\n"
                         "    points at   another Zelvane\n"
                         "    fix         run `zelvane init` to point it here\n"
                         "    user        (kept by the client; Zelvane neither reads nor writes it)\n"
                         "    verified    2026-11-01 \u2014 https://example.org/docs\n"
                         "    unverified  not confirmed\n"
                         "  Zed (Zed)  [not installed]\n"
                         "    command     (this client ships none)\n"
                         "    checked     read /home/ann/.config/zed/settings.json\n"
                         "    user        /home/ann/.config/zed/settings.json\n"),
            std::string::npos)
      << verbose;
  // The search runs across the end of one section and the start of the next, so it also pins the
  // blank line between them. The lock is free because these facts have no endpoint.
  EXPECT_NE(verbose.find("  engine        zelvane-core " + std::string(kZelvaneVersion) +
                         "\n  mcp tools     16\n  lock          free\n\nPersistence\n  Memory is written"),
            std::string::npos);
  // Labels fill a column of 14 characters; maintenance_tasks and secret_overrides are longer and
  // are followed by a single space. The defaults of the policy allow each listed feature.
  EXPECT_NE(verbose.find("Policy\n  machine file  /etc/zelvane/policy.toml (not present)\n"
                         "  extra file    none (ZELVANE_POLICY_FILE is not set)\n"
                         "  brain         allowed\n  race          allowed\n  autopilot     allowed\n"
                         "  maintenance_tasks allowed\n  sampling      allowed\n  secret_overrides allowed\n"
                         "  data_dir      not pinned\n\n"),
            std::string::npos)
      << verbose;
  // This byte starts terminal colour sequences; its absence shows that the verbose text is plain.
  EXPECT_EQ(verbose.find("\x1b"), std::string::npos);
}

}  // namespace
}  // namespace zelvane::render
