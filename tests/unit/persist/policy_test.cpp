// Combining the machine-wide and the extra policy document, and the texts and
// report that explain the result.
#include <gtest/gtest.h>

#include "persist/policy.h"

namespace zelvane {
namespace {

const std::filesystem::path kMachine = "/etc/zelvane/policy.toml";
const std::filesystem::path kExtra = "/tmp/extra-policy.toml";

PolicyDocument doc(std::initializer_list<std::pair<PolicyFeature, bool>> switches,
                   std::optional<std::string> data_dir = std::nullopt) {
  PolicyDocument d;
  for (const auto& [feature, value] : switches) d.switches[static_cast<size_t>(feature)] = value;
  d.data_dir = std::move(data_dir);
  return d;
}

TEST(CombinePolicy, NoFilesAllowsEverything) {
  const auto policy = combine_policy_documents(kMachine, std::nullopt, std::nullopt, std::nullopt);
  for (size_t i = 0; i < kPolicyFeatureCount; ++i) EXPECT_TRUE(policy.allows(static_cast<PolicyFeature>(i)));
  EXPECT_EQ(policy_status_line(policy), "none");
  EXPECT_EQ(policy_report_json(policy).dump(),
            R"({"machine_file":"/etc/zelvane/policy.toml","machine_file_present":false,"extra_file":null,)"
            R"("in_force":false,"allows":{"brain":true,"race":true,"autopilot":true,"maintenance_tasks":true,)"
            R"("sampling":true,"secret_overrides":true},"data_dir":null})");
}

TEST(CombinePolicy, MachineFileSwitchesFeaturesOff) {
  const auto policy = combine_policy_documents(
      kMachine, doc({{PolicyFeature::MaintenanceTasks, false}, {PolicyFeature::Brain, false}}), std::nullopt,
      std::nullopt);
  EXPECT_FALSE(policy.allows(PolicyFeature::Brain));
  EXPECT_FALSE(policy.allows(PolicyFeature::MaintenanceTasks));
  EXPECT_TRUE(policy.allows(PolicyFeature::Autopilot));
  EXPECT_EQ(policy_status_line(policy), "the Brain off, maintenance tasks off");
  EXPECT_EQ(policy_effects_text(policy, PolicyFeature::MaintenanceTasks),
            "Maintenance tasks are switched off by the machine policy at /etc/zelvane/policy.toml. Nothing on the "
            "command line, in the environment or in a project can turn it back on; an administrator would change "
            "that file.");
  EXPECT_EQ(policy_effects_text(policy, PolicyFeature::Brain).substr(0, 53),
            "The Brain is switched off by the machine policy at /e");
}

TEST(CombinePolicy, TheMachineFilesExplicitValuesWin) {
  struct Case {
    const char* name;
    std::optional<PolicyDocument> machine;
    std::optional<PolicyDocument> extra;
    bool autopilot_allowed;
    std::optional<PolicySource> named;
  };
  const Case cases[] = {
      {"machine true lifts the extra false", doc({{PolicyFeature::Autopilot, true}}),
       doc({{PolicyFeature::Autopilot, false}}), true, std::nullopt},
      {"machine silent: extra false holds", doc({}), doc({{PolicyFeature::Autopilot, false}}), false,
       PolicySource::ExtraFile},
      {"extra true cannot lift machine false", doc({{PolicyFeature::Autopilot, false}}),
       doc({{PolicyFeature::Autopilot, true}}), false, PolicySource::MachineFile},
      {"extra alone", std::nullopt, doc({{PolicyFeature::Autopilot, false}}), false, PolicySource::ExtraFile},
  };
  for (const auto& c : cases) {
    const auto policy = combine_policy_documents(kMachine, c.machine, kExtra, c.extra);
    EXPECT_EQ(policy.allows(PolicyFeature::Autopilot), c.autopilot_allowed) << c.name;
    if (c.named) {
      const auto& file = *c.named == PolicySource::ExtraFile ? kExtra : kMachine;
      EXPECT_EQ(policy_effects_text(policy, PolicyFeature::Autopilot),
                "Autopilot is switched off by the machine policy at " + file.native() +
                    ". Nothing on the command line, in the environment or in a project can turn it back on; an "
                    "administrator would change that file.")
          << c.name;
    }
  }
}

TEST(CombinePolicy, SwitchedOffListIsSortedByFeature) {
  const auto policy = combine_policy_documents(kMachine, doc({{PolicyFeature::Brain, false}}), kExtra,
                                               doc({{PolicyFeature::SecretOverrides, false},
                                                    {PolicyFeature::Race, false}}));
  ASSERT_EQ(policy.switched_off.size(), 3u);
  EXPECT_EQ(policy.switched_off[0], std::make_pair(PolicyFeature::Brain, PolicySource::MachineFile));
  EXPECT_EQ(policy.switched_off[1], std::make_pair(PolicyFeature::Race, PolicySource::ExtraFile));
  EXPECT_EQ(policy.switched_off[2], std::make_pair(PolicyFeature::SecretOverrides, PolicySource::ExtraFile));
  EXPECT_EQ(policy_status_line(policy), "the Brain off, race off, secret overrides off");
}

TEST(CombinePolicy, TheMachineFilesPinWins) {
  auto policy = combine_policy_documents(kMachine, doc({}, "/srv/machine"), kExtra, doc({}, "/srv/extra"));
  EXPECT_EQ(policy.data_dir, std::filesystem::path("/srv/machine"));
  policy = combine_policy_documents(kMachine, doc({}), kExtra, doc({}, "/srv/extra"));
  EXPECT_EQ(policy.data_dir, std::filesystem::path("/srv/extra"));
  EXPECT_EQ(policy_status_line(policy), "data directory pinned to /srv/extra");
  const auto report = policy_report_json(policy);
  EXPECT_EQ(report["extra_file"], kExtra.native());
  EXPECT_EQ(report["in_force"], true);
  EXPECT_EQ(report["data_dir"], "/srv/extra");
}

TEST(CombinePolicy, AnEmptyMachineFileIsInForceAndSwitchesNothingOff) {
  const auto policy = combine_policy_documents(kMachine, doc({}), std::nullopt, std::nullopt);
  EXPECT_EQ(policy_status_line(policy), "a policy file is present and switches nothing off");
  EXPECT_EQ(policy_report_json(policy)["in_force"], true);
  EXPECT_EQ(policy_report_json(policy)["machine_file_present"], true);
}

TEST(PolicyTexts, FeatureNamesAndVerbs) {
  const std::tuple<PolicyFeature, const char*, const char*, const char*> table[] = {
      {PolicyFeature::Brain, "brain", "the Brain", "is"},
      {PolicyFeature::Race, "race", "race", "is"},
      {PolicyFeature::Autopilot, "autopilot", "autopilot", "is"},
      {PolicyFeature::MaintenanceTasks, "maintenance_tasks", "maintenance tasks", "are"},
      {PolicyFeature::Sampling, "sampling", "sampling", "is"},
      {PolicyFeature::SecretOverrides, "secret_overrides", "secret overrides", "are"},
  };
  for (const auto& [feature, key, display, verb] : table) {
    EXPECT_EQ(policy_feature_key(feature), key);
    EXPECT_EQ(policy_feature_display_name(feature), display);
    EXPECT_EQ(policy_feature_verb(feature), verb);
  }
  // No path known for the file that switched a feature off.
  MachinePolicy policy;
  policy.switched_off = {{PolicyFeature::Sampling, PolicySource::MachineFile}};
  EXPECT_EQ(policy_effects_text(policy, PolicyFeature::Sampling).substr(0, 61),
            "Sampling is switched off by the machine policy at the policy.");
}

TEST(PolicyTexts, RefusalsUnderAPolicyOutcome) {
  MachinePolicy policy;
  policy.machine_file = "/etc/zelvane/policy.toml";
  policy.switched_off = {{PolicyFeature::Brain, PolicySource::MachineFile},
                         {PolicyFeature::MaintenanceTasks, PolicySource::MachineFile}};
  const PolicyOutcome loaded(&policy);
  EXPECT_FALSE(policy_allows(loaded, PolicyFeature::Brain));
  EXPECT_TRUE(policy_allows(loaded, PolicyFeature::Race));
  EXPECT_EQ(policy_refusal_text(loaded, PolicyFeature::MaintenanceTasks),
            "Maintenance tasks are switched off by the machine policy at /etc/zelvane/policy.toml. Nothing on the "
            "command line, in the environment or in a project can turn it back on; an administrator would change "
            "that file.");
  EXPECT_EQ(policy_refusal_text(loaded, PolicyFeature::Brain).rfind("The Brain is switched off", 0), 0u);

  const PolicyOutcome failed(Err(PolicyError{"/p.toml", "bad"}));
  EXPECT_FALSE(policy_allows(failed, PolicyFeature::Race));
  EXPECT_EQ(policy_refusal_text(failed, PolicyFeature::Race).rfind("the policy file /p.toml could not be read: bad\n", 0),
            0u);
}

}  // namespace
}  // namespace zelvane
