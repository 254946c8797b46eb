// The doctor's gathering: a client's row without a home directory, the flags
// summary of a `/cli` reply, and the data-directory status under a policy
// that cannot be read.
#include "commands/doctor.h"

#include <gtest/gtest.h>

namespace zelvane::commands {
namespace {

using Json = ordered_json;

// A runner that must not be asked.
struct NoRunner final : clients::CommandRunner {
  platform::CapturedRun run(const std::string&, const std::vector<std::string>&, std::chrono::seconds,
                            const std::string&, const std::string&) override {
    ADD_FAILURE() << "a status command ran";
    return {};
  }
};

TEST(ClientRow, WithoutAHomeEveryRowIsUndeterminedAndNothingRuns) {
  NoRunner runner;
  const client::LaunchCommand launch{"/usr/bin/zelvane", {}};
  for (const clients::Client& client : clients::registry_clients()) {
    const render::ClientRow row = client_row(client, std::nullopt, launch, runner);
    EXPECT_EQ(row.registration.state, render::RegistrationState::Undetermined) << client.id;
    EXPECT_EQ(row.registration.text, "no home directory");
    EXPECT_EQ(row.checked.how, render::RegistrationCheck::How::NotChecked);
    EXPECT_FALSE(row.installed);
    EXPECT_FALSE(row.user_config || row.project_config);
    EXPECT_EQ(row.display, client.display);
  }
  std::vector<render::ClientRow> rows = doctor_client_rows(std::nullopt, runner);
  EXPECT_EQ(rows.size(), clients::registry_clients().size());
  EXPECT_EQ(render::client_fix_line(rows), "No MCP clients were detected here.\n");
}

TEST(FlagsListingJson, CountsTheListedFlags) {
  const std::vector<std::pair<Json, size_t>> cases = {
      {Json{{"json", {{"flags", Json::array({1, 2, 3})}}}}, 3},
      {Json{{"json", {{"flags", "x"}}}}, 0},
      {Json{{"json", nullptr}}, 0},
      {Json("text"), 0},
  };
  for (const auto& [reply, count] : cases)
    EXPECT_EQ(flags_listing_json("shop", reply), Json({{"namespace", "shop"}, {"count", count}})) << reply;
}

TEST(DataDirStatus, AnUnreadablePolicyLeavesOnlyItsError) {
  const PolicyOutcome policy = Err(PolicyError{"/etc/zelvane/policy.toml", "expected `=` at line 1"});
  const render::DataDirStatus status = data_dir_status(policy);
  EXPECT_FALSE(status.path || status.source || status.endpoint);
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->substr(0, status.error->find('\n')),
            "the policy file /etc/zelvane/policy.toml could not be read: expected `=` at line 1");
}

}  // namespace
}  // namespace zelvane::commands
