// Opening and closing a data directory: recovery from a snapshot and the log,
// failures that leave no lock or endpoint behind, and the interval flush.

#include "persist/open.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "blake3.h"
#include "recording_sink.h"
#include "file_bytes.h"
#include "test_env.h"
#include "zelvane/commit_id.h"
#include "zelvane/journal_codec.h"
#include "zelvane/merge.h"
#include "zelvane/transaction.h"

namespace zelvane::persist {
namespace {

namespace fs = std::filesystem;
using testing::append_bytes;
using testing::read_bytes;
using testing::ScratchDir;
using testing::stored;


PutRequest value(std::string_view text) { return PutRequest(std::string(text)); }

// The failed open has to undo its own work: the log keeps its bytes, no endpoint file remains and
// the lock is free.
TEST(OpenDataDir, ARecordThatDoesNotApplyFailsAndLeavesNoLockBehind) {
  ScratchDir scratch;
  const fs::path dir = scratch / "data";
  {
    // The result is a temporary, so the directory is closed again at the end of this statement.
    // What stays is a directory with a log, to which the next lines append directly.
    ASSERT_TRUE(open_data_dir(dir, 0, FsyncPolicy::Always).ok());
    auto log = open_log(platform::Env::system(), dir / "zelvane.wal", FsyncPolicy::Always);
    ASSERT_TRUE(log.ok());
    // The record is well formed and can be framed, but it names a branch the store does not have.
    // It therefore fails when it is applied, not when it is read.
    JournalRecord orphan{JournalRecord::HeadMoved{"no-such-branch", CommitId{}}};
    ASSERT_TRUE(append_frame(*log.value(), orphan).ok());
  }
  const auto log_before = read_bytes(dir / "zelvane.wal");
  auto opened = open_data_dir(dir, 0, FsyncPolicy::Always);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, OpenError::Kind::Replay);
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the detail
  // after the colon is left open.
  EXPECT_EQ(open_error_text(opened.error()).rfind("the recorded history could not be replayed: ", 0), 0u)
      << open_error_text(opened.error());
  EXPECT_EQ(read_bytes(dir / "zelvane.wal"), log_before) << "the log is left as it is";
  EXPECT_FALSE(fs::exists(dir / "zelvane.endpoint"));
  EXPECT_FALSE(probe_data_dir(dir));
  // `opened` is still alive here, so the lock must have been released inside the failing open and
  // not by the destructor of its result.
  auto again = lock_data_dir(dir);
  EXPECT_TRUE(again.ok()) << "the lock was released";
}

// Everything a reopened store must give back as it was: each branch's name,
// head, seq and entries (with their seqs), and every commit id.
struct StoreState {
  std::vector<std::tuple<std::string, CommitId, uint64_t>> branches;
  std::vector<std::tuple<std::string, std::string, std::string, uint64_t, uint64_t>> entries;
  std::vector<CommitId> commits;
  // The vectors are compared element by element, so the order of the listings must survive a
  // reopen as well as their contents.
  bool operator==(const StoreState&) const = default;
};

StoreState state_of(BranchStore& store) {
  StoreState out;
  for (const BranchInfo& b : store_branches(store)) {
    out.branches.emplace_back(b.name, b.head, b.seq);
    // The name comes from the listing of branches just above, so the branch exists and the result
    // can be read without a check.
    const auto listed = store_list(store, b.name, "", std::nullopt);
    for (const auto& [key, entry] : *listed)
      out.entries.emplace_back(b.name, key, *entry->value, entry->created_seq, entry->last_access_seq);
  }
  for (const auto& c : all_commits(store)) out.commits.push_back(c->id);
  return out;
}

// Writes `changes` through a data directory, closes it and opens it again:
// the reopened store must be the one the changes built.
void expect_reopened_alike(const std::function<void(const std::shared_ptr<BranchStore>&)>& changes) {
  ScratchDir scratch;
  StoreState before;
  {
    // Never is enough here: the second open is in the same process and reads what was written,
    // whether or not it was synced to disk.
    auto opened = open_data_dir(scratch.path(), 0, FsyncPolicy::Never);
    ASSERT_TRUE(opened.ok()) << open_error_text(opened.error());
    // An `ASSERT` that fails inside `changes` returns only from that function. The failure is
    // recorded, and the comparison below still runs on whatever was built.
    changes(opened.value().store);
    // The state is taken while the store is open. The end of this block then closes the directory,
    // without which the second open would be refused by the lock.
    before = state_of(*opened.value().store);
  }
  auto reopened = open_data_dir(scratch.path(), 0, FsyncPolicy::Never);
  ASSERT_TRUE(reopened.ok()) << open_error_text(reopened.error());
  EXPECT_TRUE(state_of(*reopened.value().store) == before);
}

// A log of many commits on two branches and a merge, read through many
// buffers of the replay.
TEST(OpenDataDir, AReopenedLogOfManyCommitsRebuildsTheSameStore) {
  expect_reopened_alike([](const std::shared_ptr<BranchStore>& store) {
    for (int i = 0; i < 12000; ++i) {
      // Every third put goes to main and the rest to side, so 4000 and 8000 of them. Put 0 goes to
      // main, and side is forked just before put 1, the first one that needs it.
      const std::string branch = i % 3 == 0 ? "main" : "side";
      if (i == 1) {
        ASSERT_TRUE(store_fork(*store, "main", "side").ok());
      }
      // With 500 keys each is written 24 times, and on both branches after the fork: `k1` goes to
      // side at put 1 and to main at put 501. The merge below therefore meets keys that changed on
      // both sides.
      ASSERT_TRUE(store_put(*store, branch, "k" + std::to_string(i % 500), value(std::to_string(i))).ok());
    }
    ASSERT_TRUE(store_merge(*store, "side", "main", MergePolicy::Theirs).ok());
  });
}

RC_GTEST_PROP(OpenDataDir, AReopenedLogRebuildsTheStoreItsChangesBuilt, ()) {
  // `inRange` leaves out its upper bound, so the kind runs from 0 to 5 and `n` from 0 to 199. Kind
  // 5 is the transaction in the default case.
  const auto steps = *rc::gen::container<std::vector<std::pair<int, int>>>(
      rc::gen::pair(rc::gen::inRange(0, 6), rc::gen::inRange(0, 200)));
  expect_reopened_alike([&](const std::shared_ptr<BranchStore>& store) {
    const char* branches[] = {"main", "a", "b"};
    for (const auto& [kind, n] : steps) {
      // One number picks everything. For 38 the branch is `b` (38 % 3 = 2), the key is `k4` (38 %
      // 17 = 4), and a transaction makes 3 puts (38 % 5 = 3).
      const char* branch = branches[n % 3];
      const std::string key = "k" + std::to_string(n % 17);
      switch (kind) {
        // Results are dropped on purpose: many steps name a branch that is not there yet or is
        // already discarded. A step that is refused must leave the store and the log in agreement,
        // which the comparison after the reopen checks.
        case 0: (void)store_put(*store, branch, key, value(std::to_string(n))); break;
        case 1: (void)store_delete(*store, branch, key); break;
        // The index is 1 or 2, so forks and discards apply to `a` and `b` and never name main.
        case 2: (void)store_fork(*store, "main", branches[1 + n % 2]); break;
        case 3: (void)store_merge(*store, branch, "main", MergePolicy::Theirs); break;
        case 4: (void)store_discard(*store, branches[1 + n % 2]); break;
        default: {
          auto tx = tx_begin(store, branch);
          // Leaves the switch, not the loop, so the steps that follow still run.
          if (!tx.ok()) break;
          // When `n` is a multiple of 5 the transaction is committed without any put. The added
          // digit can also hit a plain key: `k1` and 0 give `k10`.
          for (int i = 0; i < n % 5; ++i) (void)tx_put(*tx, key + std::to_string(i), value("tx"));
          (void)tx_commit(std::move(*tx), "batch");
        }
      }
    }
  });
}

// A record that does not apply ends the replay there: the open fails and a
// torn end behind it is not copied aside.
TEST(OpenDataDir, ARecordThatDoesNotApplyKeepsATornEndBehindItUncopied) {
  ScratchDir scratch;
  const fs::path dir = scratch / "data";
  {
    auto opened = open_data_dir(dir, 0, FsyncPolicy::Always);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(store_put(*opened.value().store, "main", "k", value("v")).ok());
  }
  {
    // The log is opened on its own, after the block above has closed the directory, because no
    // store would write a record for a branch it does not have.
    auto log = open_log(platform::Env::system(), dir / "zelvane.wal", FsyncPolicy::Always);
    ASSERT_TRUE(log.ok());
    ASSERT_TRUE(append_frame(*log.value(), JournalRecord{JournalRecord::HeadMoved{"no-such-branch", CommitId{}}}).ok());
  }
  // The length is given because the text holds a zero byte; built from the literal alone, the
  // string would end after one byte.
  append_bytes(dir / "zelvane.wal", std::string("\x05\x00", 2));  // a torn frame header
  auto opened = open_data_dir(dir, 0, FsyncPolicy::Always);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, OpenError::Kind::Replay);
  // A copy of a cut-off end would have `.cut-` in its name, so no file in the directory may
  // contain it.
  for (const auto& file : fs::directory_iterator(dir))
    EXPECT_EQ(file.path().filename().string().find(".cut-"), std::string::npos) << file.path();
}

TEST(OpenDataDir, ADirectoryHeldElsewhereIsRefusedWithTheLockText) {
  ScratchDir scratch;
  // `first` has to live until the end of the test, since it holds the lock that the second open
  // runs into.
  auto first = open_data_dir(scratch.path(), 0, FsyncPolicy::Always);
  ASSERT_TRUE(first.ok());
  auto second = open_data_dir(scratch.path(), 0, FsyncPolicy::Always);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, OpenError::Kind::Lock);
  // The holder named is this very process: the lock also refuses a second open from within the
  // process that has it.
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
  // The sink is set before the first change, so it receives both the put and the fork. These two
  // records become the snapshot.
  set_journal_sink(*source, sink);
  ASSERT_TRUE(store_put(*source, "main", "k", value("from the snapshot")).ok());
  ASSERT_TRUE(store_fork(*source, "main", "side").ok());

  // The snapshot is built by hand: the 8 letters, two 32-bit numbers, a 64-bit count of records,
  // each record behind its 32-bit length, and a hash of all that at the end.
  std::string body = "ZELVSNAP";
  // The lowest byte goes first, whatever the machine's own order: 258 is written as 02 01 00 00.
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
  // Asking BLAKE3 for 8 bytes gives the first 8 of its usual output. The hash covers everything
  // before it, so it can only be taken once the last record is in the body.
  blake3_hasher_finalize(&hasher, trailer, 8);
  body.append(reinterpret_cast<const char*>(trailer), 8);
  fs::create_directories(dir);
  append_bytes(dir / "zelvane.snapshot", body);

  {
    auto opened = open_data_dir(dir, 0, FsyncPolicy::Always);
    ASSERT_TRUE(opened.ok()) << open_error_text(opened.error());
    EXPECT_EQ(opened.value().from_snapshot, 2u);
    EXPECT_EQ(opened.value().from_log, 0u);
    // This put needs the branch `side`, which exists only because the fork in the snapshot was
    // replayed. On the next open its log record applies only if the snapshot has gone first.
    ASSERT_TRUE(store_put(*opened.value().store, "side", "k", value("from the log")).ok());
  }
  auto opened = open_data_dir(dir, 0, FsyncPolicy::Always);
  ASSERT_TRUE(opened.ok()) << open_error_text(opened.error());
  EXPECT_EQ(opened.value().from_snapshot, 2u);
  EXPECT_EQ(opened.value().from_log, 1u);
  // The later put went to `side`, so main still shows the value from the snapshot.
  EXPECT_EQ(stored(*opened.value().store, "k"), "from the snapshot");
  auto side = store_get(*opened.value().store, "side", "k");
  ASSERT_TRUE(side.ok() && side.value());
  EXPECT_EQ(*side.value()->value, "from the log");

  // A damaged snapshot fails the open, with nothing left behind.
  opened = Err(OpenError{});
  // The assignment above gave up the open directory and with it the lock, which would otherwise be
  // the reason for the refusal. Flipping one bit of the last byte damages only the hash, so the
  // records are intact and the mismatch alone must fail the open.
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
  // Holds only if it runs before the background flush, which is why it follows the put directly.
  EXPECT_TRUE(persist.log_dirty());
  bool flushed = false;
  // Waits up to 100 times 50 ms, 5 seconds in all, which leaves a slow machine room, and stops as
  // soon as the log is clean. Nothing is written meanwhile, so the flush cannot be a side effect
  // of another append.
  for (int i = 0; i < 100 && !flushed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flushed = !persist.log_dirty();
  }
  EXPECT_TRUE(flushed);
}

TEST(Store, DescribesItselfByItsFields) {
  ScratchDir scratch;
  auto opened = open_data_dir(scratch.path(), 7, FsyncPolicy::Never);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(store_put(*opened.value().store, "main", "k", value("v")).ok());
  const std::string d = scratch.path().native();
  // The 7 passed to the open comes back as the retention. One put has been appended and, under
  // Never, not flushed, hence `dirty: true`.
  EXPECT_EQ(opened.value().persist->fmt(),
            "Store { dir: \"" + d + "\", lock: DirLock { dir: \"" + d + "\", file: \"" + d +
                "/zelvane.lock\" }, wal: Wal { path: \"" + d + "/zelvane.wal\", file: \"" + d +
                "/zelvane.wal\", policy: Never, appended: 1, dirty: true }, options: Options { fsync: Never, "
                "retention: 7 } }");
  // Never rules out automatic flushes only; an explicit one still works and clears the mark.
  ASSERT_TRUE(opened.value().persist->flush().ok());
  EXPECT_FALSE(opened.value().persist->log_dirty());
}

// A log append that fails reaches the caller as the store's error, and the
// change is not made.
TEST(Store, AFailedAppendFailsTheChange) {
  ScratchDir scratch;
  testing::TestEnv env;
  bool fail_writes = false;
  // The hook is asked before an operation on a file and returns the fault to inject, or nothing to
  // let it go ahead. The store goes on using `env` after the open, so `env` and `fail_writes` are
  // declared before `opened` and outlive it.
  env.fault = [&](std::string_view op, const fs::path& path) -> std::optional<testing::Fault> {
    if (fail_writes && op == "write" && path.filename() == "zelvane.wal") return testing::Fault{.code = ENOSPC};
    return std::nullopt;
  };
  auto opened = open_data_dir(scratch.path(), 0, FsyncPolicy::Always, env);
  ASSERT_TRUE(opened.ok());
  // Switched on only now, since the open itself has to succeed on a working log.
  fail_writes = true;
  auto put = store_put(*opened.value().store, "main", "k", value("v"));
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().kind(), StoreErrorKind::Journal);
  EXPECT_NE(put.error().text().find("No space left on device"), std::string::npos) << put.error().text();
  EXPECT_EQ(stored(*opened.value().store, "k"), "(missing)");
  // The size shows that no part of the refused record stayed in the log.
  EXPECT_EQ(fs::file_size(scratch / "zelvane.wal"), 16u);
}

// Under Always, a flush that fails fails every put it covered and every put
// written while it ran (here: one on each of three branches, held in one
// flush, and one queued behind the first), and cuts the log back to what was
// on disk before them; nothing of them shows, now or after a reopen.
TEST(Store, AFailedSharedFlushFailsEveryWaitingPutAndCutsTheLogBack) {
  ScratchDir scratch;
  testing::TestEnv env;
  // The hook runs on the threads that write and sync, so the mutex guards the counter and the
  // three flags it shares with the test.
  std::mutex mutex;
  std::condition_variable changed;
  int log_writes = 0;
  bool in_sync = false, hold_sync = false, fail_sync = false;
  env.fault = [&](std::string_view op, const fs::path& path) -> std::optional<testing::Fault> {
    if (path.filename() != "zelvane.wal") return std::nullopt;
    std::unique_lock lock(mutex);
    if (op == "write") ++log_writes;
    // A waiting thread that is woken here cannot go on until the mutex is free. For a held sync
    // that happens inside the wait below, after `in_sync` has been set.
    changed.notify_all();
    if (op != "sync") return std::nullopt;
    in_sync = true;
    // The wait gives up the mutex, so other threads can pass through the hook and have their
    // writes counted while this sync is held.
    changed.wait(lock, [&] { return !hold_sync; });
    if (fail_sync) return testing::Fault{.code = EIO};
    return std::nullopt;
  };
  const fs::path log = scratch / "zelvane.wal";
  {
    auto opened = open_data_dir(scratch.path(), 0, FsyncPolicy::Always, env);
    ASSERT_TRUE(opened.ok()) << open_error_text(opened.error());
    BranchStore& store = *opened.value().store;
    ASSERT_TRUE(store_put(store, "main", "before", value("v")).ok());
    ASSERT_TRUE(store_fork(store, "main", "x").ok());
    ASSERT_TRUE(store_fork(store, "main", "y").ok());
    // The state to which the failed flush must bring the log back: one put and two forks, all on
    // disk.
    const auto bytes_before = read_bytes(log);
    const CommitId main_head = *branch_head_id(store, "main");
    int writes_before = 0;
    {
      std::lock_guard lock(mutex);
      // Both flags are set in one step, before any of the puts starts. `in_sync` is reset because
      // the earlier changes have already been through a sync and left it true.
      hold_sync = fail_sync = true;
      in_sync = false;
      writes_before = log_writes;
    }
    struct Put {
      std::string branch, key;
      std::optional<StoreResult<CommitId>> result;
    };
    // The threads keep references to these elements, so the vector must not grow or move once the
    // first one has started.
    std::vector<Put> puts = {{"main", "a", {}}, {"x", "b", {}}, {"y", "c", {}}, {"main", "d", {}}};
    std::vector<std::thread> threads;
    auto start = [&](Put& p) {
      threads.emplace_back([&] { p.result.emplace(store_put(store, p.branch, p.key, value("v"))); });
    };
    start(puts[0]);
    {
      std::unique_lock lock(mutex);
      // Once the sync for `a` is held, whatever is written from here on is written while that
      // flush runs.
      changed.wait(lock, [&] { return in_sync; });
    }
    start(puts[1]);
    start(puts[2]);
    {
      std::unique_lock lock(mutex);
      // One write each for `a`, `b` and `c` makes three. Only then is it certain that the two
      // other branches have their records in the log behind the held flush.
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return log_writes == writes_before + 3; }));
    }
    start(puts[3]);
    // No write of `d` can be counted while it waits behind `a`, so there is no event to wait for,
    // only time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // "d" queues behind "a" on main
    {
      std::lock_guard lock(mutex);
      // Only the hold is lifted; `fail_sync` stays set, so the sync that is released returns the
      // error.
      hold_sync = false;
      changed.notify_all();
    }
    // The results are filled in by the threads and may be read only after the join.
    for (auto& t : threads) t.join();

    const std::string flush_error = "cannot flush " + log.string() + ": " + platform::OsError::from_errno(EIO).message;
    for (const Put& p : puts) {
      ASSERT_FALSE(p.result->ok()) << p.key;
      EXPECT_EQ(p.result->error().text(), flush_error) << p.key;
      // A missing key is not an error: the result is good and holds a null pointer.
      EXPECT_EQ(*store_get(store, p.branch, p.key), nullptr) << p.key;
    }
    EXPECT_EQ(read_bytes(log), bytes_before);
    EXPECT_EQ(*branch_head_id(store, "main"), main_head);
    // Both branches were forked from main after its last put, so all three share one head, and a
    // put that had survived would have moved it.
    EXPECT_EQ(*branch_head_id(store, "x"), main_head);
    EXPECT_EQ(*branch_head_id(store, "y"), main_head);

    {
      std::lock_guard lock(mutex);
      fail_sync = false;
    }
    // The same open store must take writes again after a failed flush. This record lands right
    // behind the cut, so the reopen below also shows that the log was cut at a record's end.
    ASSERT_TRUE(store_put(store, "main", "after", value("v")).ok());
  }
  auto reopened = open_data_dir(scratch.path(), 0, FsyncPolicy::Always);
  ASSERT_TRUE(reopened.ok()) << open_error_text(reopened.error());
  EXPECT_FALSE(reopened.value().discarded);
  BranchStore& store = *reopened.value().store;
  EXPECT_EQ(stored(store, "before"), "v");
  EXPECT_EQ(stored(store, "after"), "v");
  EXPECT_EQ(stored(store, "a"), "(missing)");
  EXPECT_EQ(stored(store, "d"), "(missing)");
  EXPECT_EQ(*store_get(store, "x", "b"), nullptr);
  EXPECT_EQ(*store_get(store, "y", "c"), nullptr);
}

}  // namespace
}  // namespace zelvane::persist
