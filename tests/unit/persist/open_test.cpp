// Opening and closing a data directory: the summary line, recovery from a
// snapshot and the log, the cut of a torn end (kept aside first), failures
// that leave no lock or endpoint behind, and the interval flush.

#include "persist/open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "blake3.h"
#include "recording_sink.h"
#include "test_env.h"
#include "zelvane/commit_id.h"
#include "zelvane/journal_codec.h"

namespace zelvane::persist {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void append_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}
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

std::string stored(BranchStore& store, std::string_view key) {
  auto entry = store_get(store, "main", key);
  if (!entry.ok() || !entry.value()) return "(missing)";
  return *entry.value()->value;
}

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

TEST(OpenDataDir, ARecordThatDoesNotApplyFailsAndLeavesNoLockBehind) {
  ScratchDir scratch;
  const fs::path dir = scratch / "data";
  {
    ASSERT_TRUE(open_data_dir(dir, 0, FsyncPolicy::Always).ok());
    auto log = open_log(platform::Env::system(), dir / "zelvane.wal", FsyncPolicy::Always);
    ASSERT_TRUE(log.ok());
    JournalRecord orphan{JournalRecord::HeadMoved{"no-such-branch", CommitId{}}};
    ASSERT_TRUE(append_frame(*log.value(), orphan).ok());
  }
  const auto log_before = read_bytes(dir / "zelvane.wal");
  auto opened = open_data_dir(dir, 0, FsyncPolicy::Always);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, OpenError::Kind::Replay);
  EXPECT_EQ(open_error_text(opened.error()).rfind("the recorded history could not be replayed: ", 0), 0u)
      << open_error_text(opened.error());
  EXPECT_EQ(read_bytes(dir / "zelvane.wal"), log_before) << "the log is left as it is";
  EXPECT_FALSE(fs::exists(dir / "zelvane.endpoint"));
  EXPECT_FALSE(probe_data_dir(dir));
  auto again = lock_data_dir(dir);
  EXPECT_TRUE(again.ok()) << "the lock was released";
}

TEST(OpenDataDir, ADirectoryHeldElsewhereIsRefusedWithTheLockText) {
  ScratchDir scratch;
  auto first = open_data_dir(scratch.path(), 0, FsyncPolicy::Always);
  ASSERT_TRUE(first.ok());
  auto second = open_data_dir(scratch.path(), 0, FsyncPolicy::Always);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, OpenError::Kind::Lock);
  EXPECT_EQ(open_error_text(second.error()),
            "this data directory is in use by process " + std::to_string(::getpid()) +
                ".\nOnly one process can write to a Zelvane data directory at a time.");
  EXPECT_TRUE(fs::exists(scratch / "zelvane.endpoint")) << "the holder's endpoint stays";
}

// A snapshot's records come first, then the log's.
TEST(OpenDataDir, ASnapshotIsReplayedBeforeTheLog) {
  ScratchDir scratch;
  const fs::path dir = scratch / "data";
  auto sink = std::make_shared<test::RecordingSink>();
  auto source = store_new("main");
  set_journal_sink(*source, sink);
  ASSERT_TRUE(store_put(*source, "main", "k", value("from the snapshot")).ok());
  ASSERT_TRUE(store_fork(*source, "main", "side").ok());

  std::string body = "ZELVSNAP";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(v >> (8 * i))); };
  auto u64 = [&](uint64_t v) { for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>(v >> (8 * i))); };
  u32(1);
  u32(0);  // no branches in the table
  const auto records = sink->records();
  u64(records.size());
  for (const JournalRecord& r : records) {
    auto bytes = encode_record(r);
    u32(static_cast<uint32_t>(bytes.size()));
    body.append(bytes.begin(), bytes.end());
  }
  uint8_t trailer[8];
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, body.data(), body.size());
  blake3_hasher_finalize(&hasher, trailer, 8);
  body.append(reinterpret_cast<const char*>(trailer), 8);
  fs::create_directories(dir);
  append_bytes(dir / "zelvane.snapshot", body);

  {
    auto opened = open_data_dir(dir, 0, FsyncPolicy::Always);
    ASSERT_TRUE(opened.ok()) << open_error_text(opened.error());
    EXPECT_EQ(opened.value().from_snapshot, 2u);
    EXPECT_EQ(opened.value().from_log, 0u);
    ASSERT_TRUE(store_put(*opened.value().store, "side", "k", value("from the log")).ok());
  }
  auto opened = open_command_store(args_for(dir));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().summary,
            "data directory " + dir.native() + "; recovered 2 change(s) from the snapshot and 1 from the log");
  EXPECT_EQ(stored(*opened.value().store, "k"), "from the snapshot");
  auto side = store_get(*opened.value().store, "side", "k");
  ASSERT_TRUE(side.ok() && side.value());
  EXPECT_EQ(*side.value()->value, "from the log");

  // A damaged snapshot fails the open, with nothing left behind.
  opened = Err(std::string("dropped"));
  body[body.size() - 1] ^= 1;
  std::ofstream(dir / "zelvane.snapshot", std::ios::binary | std::ios::trunc) << body;
  auto damaged = open_data_dir(dir, 0, FsyncPolicy::Always);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().kind, OpenError::Kind::Snapshot);
  EXPECT_FALSE(fs::exists(dir / "zelvane.endpoint"));
}

TEST(Store, IntervalFlushesAQuietLogWithinAboutASecond) {
  ScratchDir scratch;
  auto opened = open_data_dir(scratch.path(), 0, FsyncPolicy::Interval);
  ASSERT_TRUE(opened.ok());
  Store& persist = *opened.value().persist;
  ASSERT_TRUE(store_put(*opened.value().store, "main", "k", value("v")).ok());
  EXPECT_NE(persist.fmt().find("dirty: true"), std::string::npos) << persist.fmt();
  bool flushed = false;
  for (int i = 0; i < 100 && !flushed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flushed = persist.fmt().find("dirty: false") != std::string::npos;
  }
  EXPECT_TRUE(flushed) << persist.fmt();
}

TEST(Store, DescribesItselfByItsFields) {
  ScratchDir scratch;
  auto opened = open_data_dir(scratch.path(), 7, FsyncPolicy::Never);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(store_put(*opened.value().store, "main", "k", value("v")).ok());
  const std::string d = scratch.path().native();
  EXPECT_EQ(opened.value().persist->fmt(),
            "Store { dir: \"" + d + "\", lock: DirLock { dir: \"" + d + "\", file: \"" + d +
                "/zelvane.lock\" }, wal: Wal { path: \"" + d + "/zelvane.wal\", file: \"" + d +
                "/zelvane.wal\", policy: Never, appended: 1, dirty: true }, options: Options { fsync: Never, "
                "retention: 7 } }");
  ASSERT_TRUE(opened.value().persist->flush().ok());
  EXPECT_NE(opened.value().persist->fmt().find("dirty: false"), std::string::npos);
}

// A log append that fails reaches the caller as the store's error, and the
// change is not made.
TEST(Store, AFailedAppendFailsTheChange) {
  ScratchDir scratch;
  testing::TestEnv env;
  bool fail_writes = false;
  env.fault = [&](std::string_view op, const fs::path& path) -> std::optional<testing::Fault> {
    if (fail_writes && op == "write" && path.filename() == "zelvane.wal") return testing::Fault{.code = ENOSPC};
    return std::nullopt;
  };
  auto opened = open_data_dir(scratch.path(), 0, FsyncPolicy::Always, env);
  ASSERT_TRUE(opened.ok());
  fail_writes = true;
  auto put = store_put(*opened.value().store, "main", "k", value("v"));
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().kind(), StoreErrorKind::Journal);
  EXPECT_NE(put.error().text().find("No space left on device"), std::string::npos) << put.error().text();
  EXPECT_EQ(stored(*opened.value().store, "k"), "(missing)");
  EXPECT_EQ(fs::file_size(scratch / "zelvane.wal"), 16u);
}

}  // namespace
}  // namespace zelvane::persist
