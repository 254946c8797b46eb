// Finding and reading the policy files: the machine-wide file under the
// configuration directory, the extra file named by ZELVANE_POLICY_FILE, and
// the refusal of a file that does not read.
#include <fstream>

#include "persist/policy.h"
#include "test_env.h"

namespace zelvane {
namespace {

using testing::ScratchDir;
using testing::TestEnv;
using testing::write_file;

// Each test gets its own fixture, so files and variables do not carry over. `etc` plays the part
// of the system's configuration directory, and `other` holds extra files outside it.
class PolicyLoad : public ::testing::Test {
 protected:
  ScratchDir etc;
  ScratchDir other;
  TestEnv env;
  // Gives only the path; the file exists once a test writes it.
  std::filesystem::path machine_file() const { return etc / "zelvane" / "policy.toml"; }
};

// A missing machine file is no error. The path that was looked at is still reported, with the flag
// saying that nothing was there.
TEST_F(PolicyLoad, NoFilesAtAll) {
  const auto policy = load_machine_policy(etc.path().native(), env);
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(policy->machine_file, machine_file());
  EXPECT_FALSE(policy->machine_file_present);
  EXPECT_EQ(policy->extra_file, std::nullopt);
  EXPECT_TRUE(policy->switched_off.empty());
  EXPECT_EQ(policy_status_line(*policy), "none");
}

TEST_F(PolicyLoad, WithoutAConfigurationDirectoryThereIsNoMachineFile) {
  const auto policy = load_machine_policy(std::nullopt, env);
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(policy->machine_file, std::nullopt);
  EXPECT_EQ(policy_report_json(*policy)["machine_file"], nullptr);
}

TEST_F(PolicyLoad, TrailingSeparatorsOfTheConfigurationDirectoryAreDropped) {
  EXPECT_EQ(load_machine_policy(etc.path().native() + "///", env)->machine_file, machine_file());
  // Dropping every separator must still leave an absolute path: `///` stands for the root and
  // gives `/zelvane/policy.toml`, not a path relative to the working directory.
  EXPECT_EQ(load_machine_policy("///", env)->machine_file, std::filesystem::path("/zelvane/policy.toml"));
}

// The two files set different keys, and the result holds them all.
TEST_F(PolicyLoad, MachineAndExtraFilesCombine) {
  write_file(machine_file(), "brain = false\nmaintenance_tasks = false\n");
  write_file(other / "extra.toml", "# extra\nautopilot = false\ndata_dir = \"/srv/zelvane\"\n");
  env.vars["ZELVANE_POLICY_FILE"] = (other / "extra.toml").native();
  const auto policy = load_machine_policy(etc.path().native(), env);
  ASSERT_TRUE(policy.ok()) << policy_error_text(policy.error());
  EXPECT_TRUE(policy->machine_file_present);
  EXPECT_EQ(policy->extra_file, other / "extra.toml");
  // The status line has an order of its own: autopilot comes from the extra file, yet it stands
  // between two settings of the machine file.
  EXPECT_EQ(policy_status_line(*policy),
            "the Brain off, autopilot off, maintenance tasks off, data directory pinned to /srv/zelvane");
  // Each switch remembers the file that set it, so the message sends the reader to the right one:
  // the extra file for autopilot, the machine file for the Brain.
  EXPECT_TRUE(policy_effects_text(*policy, PolicyFeature::Autopilot)
                  .starts_with("Autopilot is switched off by the machine policy at " + (other / "extra.toml").native() +
                               ". "));
  EXPECT_TRUE(policy_effects_text(*policy, PolicyFeature::Brain)
                  .starts_with("The Brain is switched off by the machine policy at " + machine_file().native() + ". "));
}

// A variable that names a missing file counts as no extra file, unlike one that names something
// unreadable, which fails the load in the test below.
TEST_F(PolicyLoad, AnExtraFileThatDoesNotExistIsIgnored) {
  env.vars["ZELVANE_POLICY_FILE"] = (other / "missing.toml").native();
  const auto policy = load_machine_policy(etc.path().native(), env);
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(policy->extra_file, std::nullopt);
  EXPECT_EQ(policy_report_json(*policy)["in_force"], false);
}

TEST_F(PolicyLoad, AFileThatDoesNotReadFailsTheWholeLoad) {
  struct Case {
    const char* name;
    std::string machine_text;  // empty: no machine file
    bool extra_is_directory;
    std::string want_message_part;
  };
  // An unknown key is refused rather than skipped, and keys are case-sensitive, so `Brain` cannot
  // pass for `brain` and leave a rule silently without effect. The byte 0xff does not occur in
  // valid UTF-8.
  const Case cases[] = {
      {"wrong type", "brain = \"off\"\n", false, "invalid type: string \"off\", expected a boolean"},
      {"unknown key", "Brain = false\n", false,
       "unknown field `Brain`, expected one of `brain`, `race`, `autopilot`, `maintenance_tasks`, `sampling`, "
       "`secret_overrides`, `data_dir`"},
      {"not TOML", "brain = = false\n", false, ""},
      {"not UTF-8", "data_dir = \"\xff\"\n", false, "stream did not contain valid UTF-8"},
      {"extra file is a directory", "", true, "Is a directory"},
  };
  for (const auto& c : cases) {
    // A directory and environment for each case, so that a file or variable from one case cannot
    // cause the failure expected in the next.
    ScratchDir config;
    TestEnv e;
    const auto file = config / "zelvane" / "policy.toml";
    if (!c.machine_text.empty()) write_file(file, c.machine_text);
    // `other` is a directory that exists, so it is not ignored as a missing file would be; reading
    // it fails instead.
    if (c.extra_is_directory) e.vars["ZELVANE_POLICY_FILE"] = other.path().native();
    const auto policy = load_machine_policy(config.path().native(), e);
    ASSERT_FALSE(policy.ok()) << c.name;
    // The error must name the file at fault, which in the last case is the extra one.
    const auto& shown = c.extra_is_directory ? other.path() : file;
    EXPECT_EQ(policy.error().file, shown.native()) << c.name;
    EXPECT_NE(policy.error().message.find(c.want_message_part), std::string::npos)
        << c.name << ": " << policy.error().message;
    const std::string text = policy_error_text(policy.error());
    // The start and the end of the text are fixed, and the reader's own message stands between
    // them.
    EXPECT_TRUE(text.starts_with("the policy file " + shown.native() + " could not be read: ")) << text;
    EXPECT_TRUE(text.ends_with(
        "\nZelvane stops rather than run with a machine-wide rule it cannot understand. An administrator would "
        "fix that file; `zelvane doctor` reports it in the meantime."));
  }
}

TEST_F(PolicyLoad, AnEmptyMachineFileIsPresent) {
  write_file(machine_file(), "");
  const auto policy = load_machine_policy(etc.path().native(), env);
  ASSERT_TRUE(policy.ok());
  EXPECT_TRUE(policy->machine_file_present);
  // Differs from the `none` given when there is no file, so an administrator can see that the file
  // was found.
  EXPECT_EQ(policy_status_line(*policy), "a policy file is present and switches nothing off");
}

// This call reads the policy of the machine that runs the test, so either outcome is accepted as
// long as both calls agree.
TEST(MachinePolicy, LoadedOnceAndSharedByEveryCaller) {
  const auto first = machine_policy();
  const auto second = machine_policy();
  ASSERT_EQ(first.ok(), second.ok());
  if (first.ok()) {
    // The values compared are pointers, so equality means one shared object and not two equal
    // copies.
    EXPECT_EQ(*first, *second);
    // The path is the same whether or not the file exists, so this also holds on a machine without
    // a policy.
    EXPECT_EQ((*first)->machine_file, std::filesystem::path("/etc/zelvane/policy.toml"));
  }
}

}  // namespace
}  // namespace zelvane
