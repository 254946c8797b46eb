// Replacing a file by rename: the content, the mode, links, and what a
// failure at each step leaves behind.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/replace_file.h"
#include "test_env.h"

namespace zelvane::platform {
namespace {

using testing::Fault;
using testing::ScratchDir;
using testing::TestEnv;

// Each test lays out files in a fresh ScratchDir, calls replace_file and judges the outcome by
// reading the directory back, not by the returned value alone. The temporary file is the target's
// name with .tmp added, beside the target, and tests plant it or look for it under that name. All
// but the last test use the real system; the last passes a TestEnv whose fault hook fails one
// named operation per round.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const std::filesystem::path& path) { return Env::system().stat(path, false)->mode; }

TEST(ReplaceFile, WritesANewFileAndReplacesAnOldOne) {
  ScratchDir dir;
  const auto target = dir / "state.json";
  ASSERT_TRUE(replace_file(Env::system(), target, "one").ok());
  EXPECT_EQ(slurp(target), "one");
  ASSERT_TRUE(replace_file(Env::system(), target, "two, longer").ok());
  EXPECT_EQ(slurp(target), "two, longer");
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
}

TEST(ReplaceFile, KeepsTheModeOfTheFileItReplaces) {
  ScratchDir dir;
  const auto target = dir / "AGENTS.md";
  // The unnamed stream closes at the end of the statement, so the content is written before the
  // mode changes.
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(replace_file(Env::system(), target, "new").ok());
  // 0640 differs from the 0644 that a usual umask of 022 gives a new file, so it must have come
  // from the old one.
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST(ReplaceFile, ExactModeHoldsEvenForALeftOverLooserTemporaryFile) {
  ScratchDir dir;
  const auto target = dir / "zelvane.endpoint";
  std::ofstream(dir / "zelvane.endpoint.tmp") << "stale contents";
  ::chmod((dir / "zelvane.endpoint.tmp").c_str(), 0644);
  std::ofstream(target) << "{}";
  ::chmod(target.c_str(), 0644);
  ReplaceOptions options;
  options.mode = 0600;
  // Turned off so that the mode comes from options and not from the 0644 of the old target.
  options.keep_existing_mode = false;
  ASSERT_TRUE(replace_file(Env::system(), target, "{\"token\": \"t\"}\n", options).ok());
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(slurp(target), "{\"token\": \"t\"}\n");
}

TEST(ReplaceFile, WritesBesideTheTargetOfASymlink) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "real");
  std::ofstream(dir / "real" / "CLAUDE.md") << "old";
  // A relative link is read from the directory that holds it, not from the working directory.
  std::filesystem::create_symlink("real/CLAUDE.md", dir / "link.md");
  std::filesystem::create_symlink("link.md", dir / "link2.md");  // a chain of two links
  EXPECT_EQ(resolve_link_target(Env::system(), dir / "link2.md"), dir / "real" / "CLAUDE.md");
  ASSERT_TRUE(replace_file(Env::system(), dir / "link2.md", "new").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.md"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2.md"));
  EXPECT_EQ(slurp(dir / "real" / "CLAUDE.md"), "new");
}

TEST(ReplaceFile, WithoutFollowingLinksTheLinkItselfIsReplaced) {
  ScratchDir dir;
  std::ofstream(dir / "elsewhere") << "keep";
  std::filesystem::create_symlink(dir / "elsewhere", dir / "zelvane.endpoint");
  ReplaceOptions options;
  options.follow_links = false;
  ASSERT_TRUE(replace_file(Env::system(), dir / "zelvane.endpoint", "new", options).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "zelvane.endpoint"));
  EXPECT_EQ(slurp(dir / "zelvane.endpoint"), "new");
  EXPECT_EQ(slurp(dir / "elsewhere"), "keep");
}

TEST(ReplaceFile, NeverWritesThroughATemporaryFileThatIsALink) {
  ScratchDir dir;
  std::ofstream(dir / "victim") << "keep";
  // For the target t the temporary name is t.tmp, so the link sits exactly where the new file must
  // be created.
  std::filesystem::create_symlink(dir / "victim", dir / "t.tmp");
  auto replaced = replace_file(Env::system(), dir / "t", "x");
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().step, ReplaceStep::Create);
  EXPECT_EQ(slurp(dir / "victim"), "keep");
}

TEST(ReplaceFile, AFailureAtAnyStepLeavesTheOldContentAndNoTemporaryFile) {
  struct Case {
    const char* op;
    ReplaceStep step;
    bool names_temp;
  };
  // Five operations map to four steps, as sync and close both report Flush. Only a failed rename
  // names the target; the earlier ones name f.tmp.
  const Case cases[] = {
      {"open", ReplaceStep::Create, true},
      {"write", ReplaceStep::Write, true},
      {"sync", ReplaceStep::Flush, true},
      {"close", ReplaceStep::Flush, true},
      {"rename", ReplaceStep::Install, false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto target = dir / "f";
    std::ofstream(target) << "old";
    TestEnv env;
    env.fault = [&](std::string_view op, const std::filesystem::path&) -> std::optional<Fault> {
      // Other operations get nullopt and go through, so the run gets as far as the step under
      // test.
      if (op == c.op) return Fault{ENOSPC, 2};
      return std::nullopt;
    };
    auto replaced = replace_file(env, target, "new contents");
    ASSERT_FALSE(replaced.ok()) << c.op;
    EXPECT_EQ(replaced.error().step, c.step) << c.op;
    EXPECT_EQ(replaced.error().path, c.names_temp ? dir / "f.tmp" : target) << c.op;
    EXPECT_EQ(replaced.error().cause.code, ENOSPC);
    EXPECT_EQ(slurp(target), "old") << c.op;
    EXPECT_FALSE(std::filesystem::exists(dir / "f.tmp")) << c.op;
  }
}

}  // namespace
}  // namespace zelvane::platform
