// `zelvane init --project` in a scratch repository: the printed lines, the
// JSON report, --autopilot and --remove, and refusals that write nothing.
#include "commands/init_project.h"

#include <gtest/gtest.h>

#include <fstream>

#include "clients/hooks.h"
#include "file_bytes.h"
#include "init/instruction_block.h"
#include "json/text.h"
#include "persist/autopilot_file.h"
#include "test_env.h"

namespace zelvane::commands {
namespace {

using testing::read_bytes;
using testing::ScratchDir;
using testing::TestEnv;

struct Repo {
  ScratchDir dir;
  ScratchDir home;
  TestEnv env;
  Repo() {
    std::filesystem::create_directory(dir / ".git");
    env.cwd = dir.path();
    env.vars = {{"ZELVANE_HOME", home.path().string()}, {"PATH", (home / "bin").string()},
                {"ZELVANE_LAUNCH", R"(["/opt/z/zelvane"])"}};
  }
  std::pair<std::string, std::string> run(command::Init options, bool json = false) {
    options.project = true;
    StringOutput out;
    auto status = init_project(out, options, json, env);
    return {out.text(), status.ok() ? "" : status.error().text()};
  }
};

command::Init for_clients(std::vector<std::string> ids) {
  command::Init o;
  o.client = std::move(ids);
  return o;
}

TEST(InitProject, Refusals) {
  Repo repo;
  EXPECT_EQ(repo.run({}).second.rfind("no clients to write for: none of the registry's clients is installed here. "
                                      "Name them with --client (claude-code, cursor, codex, ",
                                      0),
            0u);
  ScratchDir outside;
  repo.env.cwd = outside.path();
  EXPECT_EQ(repo.run(for_clients({"codex"})).second,
            outside.path().string() + " is not inside a repository (no `.git` above it). Run this from the "
                                      "repository whose instruction files should carry the block.");
  // A file that cannot be planned stops everything before anything is written.
  repo.env.cwd = repo.dir.path();
  const std::string block = init::build_block("\n");
  std::ofstream(repo.dir / "AGENTS.md") << block << "\n" << block << "\n";
  auto [text, error] = repo.run(for_clients({"claude-code", "codex"}));
  EXPECT_EQ(text, "");
  EXPECT_EQ(error, "AGENTS.md: it has more than one Zelvane block; leave one and run this again");
  EXPECT_FALSE(std::filesystem::exists(repo.dir / "CLAUDE.md"));
}

TEST(InitProject, BlockThenUpToDateThenRemoved) {
  Repo repo;
  std::ofstream(repo.dir / "CLAUDE.md") << "# Notes\n";
  auto [text, error] = repo.run(for_clients({"codex", "claude-code"}));
  EXPECT_EQ(error, "");
  EXPECT_EQ(text, "zelvane init --project: the Zelvane block in " + repo.dir.path().string() +
                      ", for the clients named\n"
                      "  CLAUDE.md    added block    read by Claude Code\n"
                      "  AGENTS.md    created        read by Codex CLI\n"
                      "Only the lines between the Zelvane markers were touched. Nothing was committed; review and "
                      "commit the files as you would any other change.\n");
  EXPECT_EQ(read_bytes(repo.dir / "CLAUDE.md"), "# Notes\n\n" + init::build_block("\n") + "\n");
  auto again = repo.run(for_clients({"codex", "claude-code"}));
  EXPECT_NE(again.first.find("  CLAUDE.md    up to date     read by Claude Code\n"), std::string::npos);

  command::Init remove = for_clients({"codex", "claude-code"});
  remove.remove = true;
  auto removed = repo.run(remove);
  EXPECT_NE(removed.first.find("  AGENTS.md    removed block  read by Codex CLI\n"
                               "      note: AGENTS.md now holds nothing else; delete it if you do not need it\n"),
            std::string::npos)
      << removed.first;
  EXPECT_EQ(read_bytes(repo.dir / "CLAUDE.md"), "# Notes\n");
}

TEST(InitProject, AutopilotDryRunJsonThenInstallAndRemove) {
  Repo repo;
  command::Init options = for_clients({"claude-code", "codex"});
  options.autopilot = true;
  options.dry_run = true;
  auto [json, error] = repo.run(options, true);
  ASSERT_EQ(error, "");
  auto report = parse_json_text(json);
  ASSERT_TRUE(report.ok()) << json;
  EXPECT_EQ((*report)["root"], repo.dir.path().string());
  EXPECT_EQ((*report)["chosen"].dump(), R"(["claude-code","codex"])");
  EXPECT_EQ((*report)["unverified_hooks"].dump(), R"(["Codex CLI"])");
  const auto& files = (*report)["files"];
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[2]["file"], "zelvane-autopilot.toml");
  EXPECT_EQ(files[2]["change"], "create");
  EXPECT_EQ(files[3]["file"], ".claude/settings.local.json");
  EXPECT_EQ(files[3]["diff"].get<std::string>().rfind("--- /dev/null\n+++ b/.claude/settings.local.json\n", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(repo.dir / "zelvane-autopilot.toml"));

  options.dry_run = false;
  auto [text, installed_error] = repo.run(options);
  EXPECT_EQ(installed_error, "");
  EXPECT_NE(text.find("  automatic forks are off for Codex CLI: the hook system of each is unverified."),
            std::string::npos);
  auto loaded = load_autopilot_file(repo.env, repo.dir.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(*loaded);
  EXPECT_EQ(clients::hooks_installed(repo.dir / ".claude" / "settings.local.json"),
            clients::HookInstallState::kInstalled);

  options.remove = true;
  auto [gone, gone_error] = repo.run(options);
  EXPECT_EQ(gone_error, "");
  EXPECT_NE(gone.find("  zelvane-autopilot.toml removed block  read by every client\n"), std::string::npos) << gone;
  EXPECT_NE(gone.find("Autopilot is uninstalled here"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(repo.dir / "zelvane-autopilot.toml"));
  EXPECT_TRUE(std::filesystem::exists(repo.dir / "CLAUDE.md"));
  EXPECT_EQ(read_bytes(repo.dir / ".claude" / "settings.local.json"), "{}\n");
  EXPECT_NE(repo.run(options).first.find("  zelvane-autopilot.toml no block       "), std::string::npos);
}

TEST(InitProject, AllKeepsTheNamedClientsButNamesEveryClient) {
  Repo repo;
  command::Init options = for_clients({"codex"});
  options.all = true;
  options.dry_run = true;
  auto [text, error] = repo.run(options);
  EXPECT_EQ(error, "");
  EXPECT_EQ(text.rfind("zelvane init --project --dry-run: the Zelvane block in " + repo.dir.path().string() +
                           ", for every client in the registry\n  AGENTS.md    create         read by Codex CLI\n"
                           "      --- /dev/null\n      +++ b/AGENTS.md\n      @@ -0,0 +1,12 @@\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("Nothing was written (--dry-run).\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(repo.dir / "AGENTS.md"));
}

TEST(InitProject, InvalidAutopilotFileIsReplacedByTheTemplate) {
  Repo repo;
  std::ofstream(repo.dir / "zelvane-autopilot.toml") << "enabled = [\n";
  command::Init options = for_clients({"codex"});
  options.autopilot = true;
  auto [text, error] = repo.run(options);
  EXPECT_EQ(error, "");
  EXPECT_NE(text.find("  zelvane-autopilot.toml updated block  read by every client\n"), std::string::npos) << text;
  EXPECT_EQ(read_bytes(repo.dir / "zelvane-autopilot.toml"), write_autopilot_file());
  // The file that did not load is kept beside it.
  const auto at = text.find("      backup: " + (repo.dir / "zelvane-autopilot.toml.zelvane-backup-").string());
  ASSERT_NE(at, std::string::npos) << text;
  const std::string backup = text.substr(at + 14, text.find('\n', at) - at - 14);
  EXPECT_EQ(read_bytes(backup), "enabled = [\n");
}

}  // namespace
}  // namespace zelvane::commands
