// Opening a command's store: in memory or in a data directory, the summary
// line, the fsync words, recovery from the log and the cut of a torn end
// (kept aside first).

#include "commands/store_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "persist/dirlock.h"
#include "file_bytes.h"
#include "test_env.h"
#include "zelvane/retention.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using persist::FsyncPolicy;
using persist::open_data_dir;
using persist::read_endpoint;
using testing::append_bytes;
using testing::read_bytes;
using testing::ScratchDir;
using testing::stored;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

PersistArgs args_for(const fs::path& dir) {
  PersistArgs args;
  args.data_dir = dir.native();
  return args;
}

PutRequest value(std::string_view text) { return PutRequest(std::string(text)); }

TEST(OpenCommandStore, EphemeralIgnoresTheDirectoryAndTheFsyncWord) {
  PersistArgs args;
  args.ephemeral = true;
  args.fsync = "sometimes";
  args.data_dir = "/nonexistent/never/made";
  args.memory_budget = 4096;
  args.half_life = 50;
  auto opened = open_command_store(args);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().summary, "in memory only; nothing will be kept");
  EXPECT_EQ(opened.value().persist, nullptr);
  auto budget = retention_budget(*opened.value().store);
  ASSERT_TRUE(budget);
  EXPECT_EQ(budget->memory_budget, 4096u);
  EXPECT_EQ(budget->half_life, 50);
  EXPECT_FALSE(fs::exists("/nonexistent/never/made"));
}

TEST(OpenCommandStore, FsyncWordsAreMatchedInAnyLetterCase) {
  struct Case {
    std::string word;
    std::optional<FsyncPolicy> policy;
  };
  for (const Case& c : std::vector<Case>{{"always", FsyncPolicy::Always},
                                         {"ALWAYS", FsyncPolicy::Always},
                                         {"Interval", FsyncPolicy::Interval},
                                         {"nEvEr", FsyncPolicy::Never},
                                         {"sometimes", std::nullopt},
                                         {"", std::nullopt},
                                         {"always ", std::nullopt}}) {
    EXPECT_EQ(parse_fsync_policy(c.word), c.policy) << c.word;
  }
  ScratchDir scratch;
  PersistArgs args = args_for(scratch / "d");
  args.fsync = "Sometimes";
  auto opened = open_command_store(args);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "unknown fsync policy `Sometimes`");
  EXPECT_FALSE(fs::exists(scratch / "d")) << "a refused policy creates nothing";
}

TEST(OpenCommandStore, ANewDirectoryGetsLockEndpointAndAnEmptyLog) {
  ScratchDir scratch;
  const fs::path dir = scratch / "data";
  auto opened = open_command_store(args_for(dir));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().summary, "data directory " + dir.native());
  ASSERT_NE(opened.value().persist, nullptr);
  EXPECT_EQ(fs::file_size(dir / "zelvane.wal"), 16u);
  EXPECT_TRUE(fs::exists(dir / "zelvane.lock"));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "zelvane.endpoint"), 0600u);

  auto endpoint = read_endpoint(dir);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->pid, static_cast<uint32_t>(::getpid()));
  EXPECT_FALSE(endpoint->port);
  EXPECT_FALSE(endpoint->token);
  ASSERT_TRUE(endpoint->page_build);
  EXPECT_EQ(endpoint->page_build->size(), 12u);

  // Closing ends with the last handle: endpoint gone, lock free.
  opened = Err(std::string("dropped"));
  EXPECT_FALSE(fs::exists(dir / "zelvane.endpoint"));
  EXPECT_TRUE(open_data_dir(dir, 0, FsyncPolicy::Always).ok());
}

TEST(OpenCommandStore, ReopeningReplaysTheLogWithoutAppendingToIt) {
  ScratchDir scratch;
  const fs::path dir = scratch / "data";
  {
    auto opened = open_command_store(args_for(dir));
    ASSERT_TRUE(opened.ok()) << opened.error();
    for (const char* key : {"a", "b", "c"}) {
      ASSERT_TRUE(store_put(*opened.value().store, "main", key, value(std::string("value of ") + key)).ok());
    }
  }
  const auto size_after_puts = fs::file_size(dir / "zelvane.wal");
  auto opened = open_command_store(args_for(dir));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().summary,
            "data directory " + dir.native() + "; recovered 0 change(s) from the snapshot and 3 from the log");
  EXPECT_EQ(fs::file_size(dir / "zelvane.wal"), size_after_puts);
  EXPECT_EQ(stored(*opened.value().store, "b"), "value of b");

  // New changes go on after the replayed ones.
  ASSERT_TRUE(store_put(*opened.value().store, "main", "d", value("four")).ok());
  EXPECT_GT(fs::file_size(dir / "zelvane.wal"), size_after_puts);
}

TEST(OpenCommandStore, ATornEndIsKeptAsideThenCutOff) {
  ScratchDir scratch;
  const fs::path dir = scratch / "data";
  { ASSERT_TRUE(open_data_dir(dir, 0, FsyncPolicy::Always).ok()); }
  append_bytes(dir / "zelvane.wal", "stray");

  auto opened = open_command_store(args_for(dir));
  ASSERT_TRUE(opened.ok()) << opened.error();
  const fs::path kept = dir / "zelvane.wal.cut-16";
  EXPECT_EQ(opened.value().summary,
            "data directory " + dir.native() +
                "; discarded an incomplete final record (the file ends 5 byte(s) into a record header at offset 16)"
                "; its bytes are kept in " + kept.native());
  EXPECT_EQ(fs::file_size(dir / "zelvane.wal"), 16u);
  EXPECT_EQ(read_bytes(kept), "stray");
}

}  // namespace
}  // namespace zelvane
