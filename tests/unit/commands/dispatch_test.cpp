// The dispatcher: the machine policy's gate, the --json error form, the
// checks of a named data directory and the hook's contract.
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/parse.h"
#include "commands/completions.h"

namespace zelvane::commands {
namespace {

struct Ran {
  int32_t status;
  std::string out;
  std::string err;
};

const PolicyOutcome& readable_policy() {
  static const MachinePolicy policy;
  static const PolicyOutcome outcome(&policy);
  return outcome;
}

const PolicyOutcome& unreadable_policy() {
  static const PolicyOutcome outcome(Err(PolicyError{"/etc/zelvane/policy.toml", "expected `=` at line 1"}));
  return outcome;
}

Ran dispatch(std::vector<std::string> words, const PolicyOutcome& policy = readable_policy(), int stdin_fd = -1) {
  words.insert(words.begin(), "zelvane");
  auto parsed = cli::parse_cli_args(words);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().rendered);
  if (!parsed.ok()) return {-1, "", ""};
  StringOutput out, err;
  const int32_t status =
      dispatch_command(std::move(parsed).value(), DispatchContext{policy, out, err, platform::Env::system(), stdin_fd});
  return {status, out.text(), err.text()};
}

TEST(Dispatcher, JsonFailureIsOneCompactObject) {
  const Ran ran = dispatch({"--json", "--color", "always", "--data-dir", "", "ls"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  ASSERT_TRUE(ran.err.ends_with("}\n"));
  const auto error = nlohmann::ordered_json::parse(ran.err);
  EXPECT_EQ(error.size(), 1u);
  EXPECT_TRUE(error["error"].is_string());
  EXPECT_EQ(ran.err, error.dump() + "\n");
}

TEST(Dispatcher, UnreadablePolicyStopsEverySubcommandButDoctor) {
  const std::string policy_text =
      "the policy file /etc/zelvane/policy.toml could not be read: expected `=` at line 1\n"
      "Zelvane stops rather than run with a machine-wide rule it cannot understand. An administrator would fix "
      "that file; `zelvane doctor` reports it in the meantime.";
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"ls"}, {"completions", "bash"}, {"init"}, {"crash-writer", "--progress", "p", "--limit", "1"},
           {"mcp", "--ephemeral"}, {"autopilot", "status"}}) {
    SCOPED_TRACE(words[0]);
    const Ran ran = dispatch(words, unreadable_policy());
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "zelvane: " + policy_text + "\n");
  }
  const Ran doctor = dispatch({"--json", "doctor"}, unreadable_policy());
  EXPECT_EQ(doctor.status, 0);
  EXPECT_EQ(doctor.err, "");
  const auto report = nlohmann::ordered_json::parse(doctor.out);
  EXPECT_EQ(report["policy"]["file"], "/etc/zelvane/policy.toml");
  EXPECT_EQ(report["brain"]["allowed"], false);

  const Ran json = dispatch({"--json", "ls"}, unreadable_policy());
  EXPECT_EQ(json.err, nlohmann::ordered_json({{"error", policy_text}}).dump() + "\n");
}

TEST(Dispatcher, AnEmptyDataDirectoryIsRefused) {
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--data-dir", "", "ls"},
           {"crash-writer", "--data-dir", "", "--progress", "p", "--limit", "1"},
       }) {
    const Ran ran = dispatch(words);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "zelvane: --data-dir is empty; name a directory, or leave the option out\n");
  }
}

TEST(Dispatcher, CompletionsPrintTheScript) {
  const Ran zsh = dispatch({"completions", "zsh"});
  EXPECT_EQ(zsh.status, 0);
  EXPECT_EQ(zsh.err, "");
  EXPECT_NE(zsh.out.find("#compdef zelvane"), std::string::npos);
}

TEST(Completions, ShellNamesInAnyCaseAndAnUnknownOneNamedAsWritten) {
  StringOutput zsh;
  ASSERT_TRUE(completions_command(zsh, "ZSH").ok());
  EXPECT_EQ(zsh.text().rfind("#compdef zelvane", 0), 0u);
  StringOutput out;
  auto done = completions_command(out, "Tcsh");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "no completion script for `Tcsh`");
  EXPECT_EQ(out.text(), "");
}

// A pipe holding `bytes` and then closed, as the hook's standard input.
int pipe_with(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  return fds[0];
}

TEST(Dispatcher, HookPrintsNothingAndSucceedsWhateverHappens) {
  for (const std::string& input : {std::string("{\"hook_event_name\":\"PreToolUse\"}"), std::string("\xff\xfe")}) {
    const int fd = pipe_with(input);
    const Ran ran = dispatch({"--json", "autopilot", "hook", "--client", "claude-code"}, readable_policy(), fd);
    close(fd);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");
  }
}

TEST(Dispatcher, HookUnderAnUnreadablePolicyIsRefusedWithItsInputUnread) {
  const std::string event = "{\"hook_event_name\":\"Stop\"}";
  const int fd = pipe_with(event);
  const Ran ran = dispatch({"autopilot", "hook", "--client", "claude-code"}, unreadable_policy(), fd);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ran.err.starts_with("zelvane: the policy file /etc/zelvane/policy.toml could not be read"));
  std::string left(event.size(), '\0');
  EXPECT_EQ(read(fd, left.data(), left.size()), static_cast<ssize_t>(event.size()));
  EXPECT_EQ(left, event);
  close(fd);
}

}  // namespace
}  // namespace zelvane::commands
