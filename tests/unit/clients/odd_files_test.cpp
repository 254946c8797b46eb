// Config files as people and hostile repositories leave them: a byte-order
// mark, CR LF line breaks, keys given twice, an inline TOML table, files
// that never end (a FIFO, /dev/zero), files too big to be a config, links
// out of the project and files that are not this user's to replace.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "clients/file_writes.h"
#include "clients/server_entry.h"
#include "test_env.h"

namespace zelvane::clients {
namespace {

using testing::ScratchDir;
using testing::write_file;

const client::LaunchCommand kOddLaunch{"/opt/z/zelvane", {}};

Result<ConfigChange, std::string> plan_entry(const char* id, const std::filesystem::path& path) {
  return apply_client_entry(*find_client(id)->file, path.string(), kOddLaunch);
}

TEST(OddConfigFiles, EditsKeepTheMarkAndTheLineBreaks) {
  struct Case {
    const char* id;
    std::string before;
    EntryOutcome outcome;
    std::string after;
  };
  const std::string entry = "\"zelvane\": {\r\n      \"command\": \"/opt/z/zelvane\",\r\n      \"args\": [\r\n"
                            "        \"mcp\"\r\n      ]\r\n    }";
  const Case cases[] = {
      {"cursor", "\xEF\xBB\xBF{\"mcpServers\": {}}\n", EntryOutcome::kAdded,
       "\xEF\xBB\xBF{\"mcpServers\": {\n  \"zelvane\": {\n    \"command\": \"/opt/z/zelvane\",\n    \"args\": [\n"
       "      \"mcp\"\n    ]\n  }\n}}\n"},
      {"cursor", "{\r\n  \"mcpServers\": {\r\n    \"a\": {}\r\n  }\r\n}\r\n", EntryOutcome::kAdded,
       "{\r\n  \"mcpServers\": {\r\n    \"a\": {},\r\n    " + entry + "\r\n  }\r\n}\r\n"},
      {"cursor", "{\r\n  \"mcpServers\": {\r\n    \"zelvane\": {\"command\": \"old\"}\r\n  }\r\n}\r\n",
       EntryOutcome::kUpdated, "{\r\n  \"mcpServers\": {\r\n    " + entry + "\r\n  }\r\n}\r\n"},
      {"codex", "# mine\r\nmodel = \"o4\"\r\n", EntryOutcome::kAdded,
       "# mine\r\nmodel = \"o4\"\r\n\r\n[mcp_servers.zelvane]\r\ncommand = \"/opt/z/zelvane\"\r\nargs = [\"mcp\"]\r\n"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const auto path = dir / "config";
    write_file(path, c.before);
    auto planned = plan_entry(c.id, path);
    ASSERT_TRUE(planned.ok()) << planned.error();
    EXPECT_EQ(planned->outcome, c.outcome);
    EXPECT_EQ(planned->after, c.after);
    // The edited file reads as registered afterwards.
    write_file(path, planned->after);
    EXPECT_EQ(plan_entry(c.id, path)->outcome, EntryOutcome::kUnchanged);
    EXPECT_EQ(registered_command(*find_client(c.id)->file, path.string()), "/opt/z/zelvane");
  }
}

TEST(OddConfigFiles, KeysGivenTwiceOnThePathAreRefused) {
  const char* const texts[] = {
      R"({"mcpServers": {"a": {}}, "mcpServers": {"b": {}}})",
      R"({"mcpServers": {"zelvane": {"command": "x"}, "zelvane": {"command": "/opt/z/zelvane", "args": ["mcp"]}}})",
  };
  const char* const errors[] = {
      "this file has `mcpServers` more than once (at bytes 1 and 26), so Zelvane will not touch it; fix it by hand",
      "this file has `zelvane` more than once (at bytes 16 and 45), so Zelvane will not touch it; fix it by hand",
  };
  ScratchDir dir;
  for (size_t i = 0; i < std::size(texts); ++i) {
    write_file(dir / "mcp.json", texts[i]);
    auto planned = plan_entry("cursor", dir / "mcp.json");
    ASSERT_FALSE(planned.ok()) << texts[i];
    EXPECT_EQ(planned.error(), errors[i]);
  }
  // A key twice somewhere else is no concern of the edit.
  write_file(dir / "mcp.json", R"({"theme": 1, "theme": 2, "mcpServers": {}})");
  EXPECT_TRUE(plan_entry("cursor", dir / "mcp.json").ok());
}

TEST(OddConfigFiles, FilesThatAreNotSmallRegularFilesAreNotRead) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  std::filesystem::create_symlink("/dev/urandom", dir / "random.json");
  {
    std::ofstream big(dir / "big.json", std::ios::binary);
    big << "{\"a\": \"" << std::string(kMaxConfigFileBytes, 'x') << "\"}";
  }
  for (const char* name : {"fifo.json", "zero.json", "random.json"}) {
    const auto path = dir / name;
    auto planned = plan_entry("cursor", path);
    ASSERT_FALSE(planned.ok()) << name;
    EXPECT_EQ(planned.error(), "cannot read " + path.string() + ": it is not a regular file");
    EXPECT_EQ(registered_command(*find_client("cursor")->file, path.string()), std::nullopt);
  }
  auto big = plan_entry("cursor", dir / "big.json");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "cannot read " + (dir / "big.json").string() + ": it is " +
                             std::to_string(kMaxConfigFileBytes + 9) + " bytes, over the limit of " +
                             std::to_string(kMaxConfigFileBytes));
}

TEST(OddConfigFiles, WritesStayInsideTheProject) {
  ScratchDir dir;
  const auto root = dir / "repo";
  write_file(root / ".cursor" / "ok.json", "{}");
  write_file(dir / "outside" / "victim.json", "{}");
  std::filesystem::create_symlink("../../outside/victim.json", root / ".cursor" / "mcp.json");
  std::filesystem::create_symlink("../../outside/new.json", root / ".cursor" / "new.json");
  std::filesystem::create_symlink("gone.json", root / ".cursor" / "dangling.json");
  std::filesystem::create_symlink("ok.json", root / ".cursor" / "inside.json");
  const std::string out = std::filesystem::canonical(dir / "outside").string();
  struct Case {
    const char* name;
    bool removing;
    std::string error;  // empty: allowed
  };
  const Case cases[] = {
      {".cursor/ok.json", false, ""},
      {".cursor/inside.json", false, ""},
      {".cursor/missing.json", false, ""},
      {".cursor/mcp.json", false,
       "`.cursor/mcp.json` is a link to " + out + "/victim.json, outside the project at " + root.string() +
           "; Zelvane writes only inside it"},
      {".cursor/new.json", false,
       "`.cursor/new.json` is a link to " + out + "/new.json, outside the project at " + root.string() +
           "; Zelvane writes only inside it"},
      {".cursor/dangling.json", false,
       "`.cursor/dangling.json` is a link to " + std::filesystem::canonical(root).string() +
           "/.cursor/gone.json, which does not exist; Zelvane will not create a file through a link"},
      {".cursor/dangling.json", true, ""},
  };
  for (const Case& c : cases) {
    auto checked = check_inside_project(platform::Env::system(), root, root / c.name, c.removing);
    EXPECT_EQ(checked.ok() ? std::string() : checked.error(), c.error) << c.name;
  }
}

TEST(OddConfigFiles, FilesThatAreNotThisUsersAreLeftAlone) {
  ScratchDir dir;
  write_file(dir / "locked.json", "{}");
  ASSERT_EQ(::chmod((dir / "locked.json").c_str(), 0444), 0);
  EXPECT_EQ(check_may_replace(platform::Env::system(), dir / "locked.json").error(),
            (dir / "locked.json").string() + " is read-only (mode 0444), so Zelvane leaves it alone");
  write_file(dir / "mine.json", "{}");
  EXPECT_TRUE(check_may_replace(platform::Env::system(), dir / "mine.json").ok());
  EXPECT_TRUE(check_may_replace(platform::Env::system(), dir / "missing.json").ok());
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
  write_file(dir / "theirs.json", "{}");
  ASSERT_EQ(::chown((dir / "theirs.json").c_str(), 65534, 65534), 0);
  EXPECT_EQ(check_may_replace(platform::Env::system(), dir / "theirs.json").error(),
            (dir / "theirs.json").string() + " belongs to another user (uid 65534), so Zelvane leaves it alone");
}

}  // namespace
}  // namespace zelvane::clients
