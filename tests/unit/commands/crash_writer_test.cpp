// Crash safety of the data directory, driven through the real command: a
// child process runs `zelvane crash-writer` and is killed with SIGKILL at a
// random moment, or runs into a file-size limit mid-frame; the parent then
// reopens the directory and checks that every commit the child acknowledged
// in its progress file is there, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "persist/open.h"
#include "persist/wal.h"
#include "run.h"
#include "file_bytes.h"
#include "test_env.h"
#include "zelvane/commit_id.h"
#include "zelvane/snapshot.h"
#include "zelvane/store.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScratchDir;

std::string key_of(uint64_t i) {
  char key[32];
  std::snprintf(key, sizeof key, "key:%08" PRIu64, i);
  return key;
}

std::string value_of(uint64_t i) { return "value " + std::to_string(i); }

// The complete lines of a progress file; a partial last line (no line feed
// yet) is left out.
std::vector<std::string> complete_lines(const fs::path& path) {
  std::string text = read_bytes(path);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

std::vector<std::string> crash_writer_args(const fs::path& dir, const fs::path& progress, uint64_t limit) {
  return {"zelvane", "crash-writer", "--data-dir", dir.string(), "--progress", progress.string(),
          "--limit", std::to_string(limit)};
}

// A child process running the command line; `before` runs in the child first.
// Its standard error comes back through a pipe, its standard output is dropped.
class Child {
 public:
  Child(std::vector<std::string> args, const std::function<void()>& before = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDERR_FILENO);
      int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(null, STDOUT_FILENO);
      if (before) before();
      ::_exit(run_cli_main(std::move(args)));
    }
    ::close(fds[1]);
    err_fd_ = fds[0];
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  // True once the child has ended by itself (then it is reaped).
  bool ended() {
    if (reaped_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }

  void kill_now() { ::kill(pid_, SIGKILL); }

  // Waits for the end, then gives the raw wait status; the standard error
  // read so far is in err().
  int wait() {
    char buf[4096];
    for (ssize_t n; (n = ::read(err_fd_, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      err_.append(buf, static_cast<size_t>(n));
    }
    if (!reaped_) {
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    return status_;
  }

  const std::string& err() const { return err_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string err_;
};

// Checks one acknowledged commit: it is in the store, at the seq it was
// made at, as the put of key i with value i, and its snapshot holds exactly
// those bytes.
void expect_acknowledged(const BranchStore& store, const std::string& line, uint64_t i, uint64_t seq) {
  SCOPED_TRACE("progress line " + std::to_string(i) + ": " + line);
  auto id = parse_commit_id(line);
  ASSERT_TRUE(id.ok()) << "not a commit id";
  ASSERT_EQ(line.size(), 64u);
  ASSERT_EQ(commit_id_hex(id.value()), line) << "not lowercase";
  auto commit = commit_by_id(store, id.value());
  ASSERT_TRUE(commit.ok()) << "acknowledged commit lost: " << commit.error().text();
  const Commit& c = *commit.value();
  EXPECT_EQ(c.seq, seq);
  EXPECT_EQ(c.message, "put " + key_of(i));
  ASSERT_EQ(c.ops.size(), 1u);
  const auto* put = std::get_if<Operation::Put>(&c.ops[0].body);
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->key, key_of(i));
  EXPECT_EQ(*put->value, value_of(i));
  EXPECT_FLOAT_EQ(put->importance, 0.5f);
  EntryRef entry = snapshot_get(c.snapshot, key_of(i));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry->value, value_of(i));
}

Result<persist::OpenedDataDir, persist::OpenError> reopen(const fs::path& dir) {
  return persist::open_data_dir(dir, 10000, persist::FsyncPolicy::Always);
}

uint64_t random_seed() {
  if (const char* fixed = std::getenv("ZELVANE_CRASH_SEED")) return std::strtoull(fixed, nullptr, 10);
  return std::random_device{}();
}

// Rounds on one directory: start the writer, kill it at a random moment,
// reopen and check. Most rounds wait for the first acknowledged commit and
// kill a random few milliseconds later, while it writes; every fourth kills
// at a random moment from its start, which may fall while it opens the
// directory and recovers it.
TEST(CrashWriter, KilledAtRandomMomentsLosesNothingAcknowledged) {
  constexpr int kRounds = 28;
  const uint64_t seed = random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZELVANE_CRASH_SEED to repeat)");
  std::mt19937_64 rng(seed);
  ScratchDir data;
  ScratchDir scratch;

  uint64_t head_seq = 0;  // genesis
  uint64_t acknowledged = 0;
  int torn_ends = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool while_writing = round % 4 != 3;
    const fs::path progress = scratch / ("progress-" + std::to_string(round));
    {
      Child child(crash_writer_args(data.path(), progress, 100000000));
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (while_writing && complete_lines(progress).empty()) {
        ASSERT_FALSE(child.ended()) << "the writer ended early: " << child.wait() << " " << child.err();
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the writer acknowledged nothing";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
      ASSERT_FALSE(child.ended()) << "the writer ended early: " << child.wait() << " " << child.err();
      child.kill_now();
      int status = child.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status << " " << child.err();
      EXPECT_EQ(child.err(), "");
    }

    auto opened = reopen(data.path());
    ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
    // A kill in the middle of write() may leave a torn frame, which the open
    // cuts off; it can only be the one unacknowledged change.
    if (opened.value().discarded) ++torn_ends;
    const BranchStore& store = *opened.value().store;
    std::vector<std::string> lines = complete_lines(progress);
    if (while_writing) {
      ASSERT_FALSE(lines.empty());
    }
    for (uint64_t i = 0; i < lines.size(); ++i) {
      expect_acknowledged(store, lines[i], i, head_seq + 1 + i);
    }
    auto head = branch_head_commit(store, "main");
    ASSERT_TRUE(head.ok());
    // Only the change after the last acknowledged one may be there unacknowledged.
    const uint64_t last_acknowledged_seq = head_seq + lines.size();
    EXPECT_GE(head.value()->seq, last_acknowledged_seq);
    EXPECT_LE(head.value()->seq, last_acknowledged_seq + 1);
    if (!lines.empty()) {
      auto at = store_at(store, "main", last_acknowledged_seq);
      ASSERT_TRUE(at.ok());
      EXPECT_EQ(commit_id_hex(at.value()->id), lines.back());
    }
    head_seq = head.value()->seq;
    acknowledged += lines.size();
  }  // the store goes at the end of each round, releasing the lock
  std::printf("crash rounds: %d, acknowledged commits: %" PRIu64 ", torn ends cut off: %d\n", kRounds, acknowledged,
              torn_ends);
}

// The length of the log when it holds only whole frames; fails the test
// otherwise.
uint64_t whole_frames_length(const fs::path& log) {
  const std::string bytes = read_bytes(log);
  uint64_t offset = 16;
  while (offset + 12 <= bytes.size()) {
    uint32_t length = 0;
    for (int b = 3; b >= 0; --b) length = (length << 8) | static_cast<uint8_t>(bytes[offset + b]);
    offset += 12 + length;
  }
  EXPECT_EQ(offset, bytes.size()) << "the log ends in a torn frame";
  return offset;
}

// A file-size limit lets the writer get only part of a frame onto the disk:
// the append fails, the torn bytes are cut off again, and the command ends
// with the log's error. Nothing acknowledged is lost and nothing is torn.
TEST(CrashWriter, ShortWriteIsCutBackAndEndsTheCommand) {
  ScratchDir data;
  ScratchDir scratch;
  const fs::path log = data / "zelvane.wal";
  constexpr uint64_t kFirst = 10;
  ASSERT_EQ(run_cli_main(crash_writer_args(data.path(), scratch / "first", kFirst)), 0);
  const uint64_t before = fs::file_size(log);
  const uint64_t frame = (before - 16) / kFirst;  // the frames of key:00000000.. all have one size
  const rlim_t limit = before + 3 * frame + frame / 2;

  Child child(crash_writer_args(data.path(), scratch / "second", 1000), [limit] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
  });
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(child.err(), "zelvane: cannot append to " + log.string() + ": File too large\n");

  // Cut back to the three whole frames that fit.
  EXPECT_EQ(fs::file_size(log), before + 3 * frame);
  whole_frames_length(log);

  {
    auto opened = reopen(data.path());
    ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
    EXPECT_FALSE(opened.value().discarded) << *opened.value().discarded;
    EXPECT_FALSE(opened.value().kept_aside);
    EXPECT_EQ(opened.value().from_log, kFirst + 3);
    const BranchStore& store = *opened.value().store;
    std::vector<std::string> first = complete_lines(scratch / "first");
    ASSERT_EQ(first.size(), kFirst);
    for (uint64_t i = 0; i < first.size(); ++i) expect_acknowledged(store, first[i], i, 1 + i);
    std::vector<std::string> second = complete_lines(scratch / "second");
    ASSERT_EQ(second.size(), 3u);
    for (uint64_t i = 0; i < second.size(); ++i) expect_acknowledged(store, second[i], i, kFirst + 1 + i);

    // A later change lands right behind the last whole frame.
    ASSERT_TRUE(store_put(*opened.value().store, "main", "after", PutRequest(std::string("x"))).ok());
  }  // the store goes, releasing the directory
  auto opened = reopen(data.path());
  ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
  EXPECT_FALSE(opened.value().discarded);
  EXPECT_EQ(opened.value().from_log, kFirst + 4);
  whole_frames_length(log);
}

// The command's own edge cases, run in a child so that its output can be read.
// Under every fsync policy the writer flushes each commit itself.
TEST(CrashWriter, WritesLimitCommitsAndOneLineEach) {
  for (const char* fsync : {"always", "interval", "never"}) {
    SCOPED_TRACE(fsync);
    ScratchDir data;
    ScratchDir scratch;
    std::vector<std::string> args = crash_writer_args(data.path(), scratch / "p", 3);
    args.insert(args.begin() + 2, {"--fsync", fsync});
    Child child(args);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.err(), "");
    auto opened = reopen(data.path());
    ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
    std::vector<std::string> lines = complete_lines(scratch / "p");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(read_bytes(scratch / "p").size(), 3u * 65);
    for (uint64_t i = 0; i < 3; ++i) expect_acknowledged(*opened.value().store, lines[i], i, i + 1);
    auto listed = store_list(*opened.value().store, "main", "", std::nullopt);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 3u);
    EXPECT_EQ(listed.value()[2].first, "key:00000002");
  }
}

TEST(CrashWriter, LimitZeroCreatesAnEmptyProgressFile) {
  ScratchDir data;
  ScratchDir scratch;
  EXPECT_EQ(run_cli_main(crash_writer_args(data.path(), scratch / "p", 0)), 0);
  ASSERT_TRUE(fs::exists(scratch / "p"));
  EXPECT_EQ(fs::file_size(scratch / "p"), 0u);
  EXPECT_EQ(fs::file_size(data / "zelvane.wal"), 16u);
}

TEST(CrashWriter, AppendsToAnExistingProgressFile) {
  ScratchDir data;
  ScratchDir scratch;
  ASSERT_EQ(run_cli_main(crash_writer_args(data.path(), scratch / "p", 2)), 0);
  ASSERT_EQ(run_cli_main(crash_writer_args(data.path(), scratch / "p", 2)), 0);
  std::vector<std::string> lines = complete_lines(scratch / "p");
  ASSERT_EQ(lines.size(), 4u);
  auto opened = reopen(data.path());
  ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
  for (uint64_t i = 0; i < 4; ++i) expect_acknowledged(*opened.value().store, lines[i], i % 2, i + 1);
}

TEST(CrashWriter, UnopenableProgressFileFailsAndReleasesTheDirectory) {
  ScratchDir data;
  ScratchDir scratch;
  const fs::path progress = scratch / "missing" / "p";
  EXPECT_EQ(run_cli_main(crash_writer_args(data.path(), progress, 3)), 1);
  {
    auto opened = reopen(data.path());  // in this process: the lock was given back
    ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
  }
  Child child(crash_writer_args(data.path(), progress, 3));
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(child.err(), "zelvane: cannot open " + progress.string() + ": No such file or directory\n");
  auto opened = reopen(data.path());
  ASSERT_TRUE(opened.ok()) << persist::open_error_text(opened.error());
  EXPECT_EQ(opened.value().from_log, 0u);
}

TEST(CrashWriter, EphemeralStoreStillRecordsItsCommits) {
  ScratchDir scratch;
  Child child({"zelvane", "--ephemeral", "crash-writer", "--progress", (scratch / "p").string(), "--limit", "2"});
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(complete_lines(scratch / "p").size(), 2u);
}

TEST(CrashWriter, DirectoryHeldByAnotherProcessIsRefused) {
  ScratchDir data;
  ScratchDir scratch;
  auto held = reopen(data.path());
  ASSERT_TRUE(held.ok()) << persist::open_error_text(held.error());
  Child child(crash_writer_args(data.path(), scratch / "p", 3));
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(child.err().rfind("zelvane: ", 0), 0u) << child.err();
  EXPECT_NE(child.err().find(std::to_string(::getpid())), std::string::npos) << child.err();
  EXPECT_FALSE(fs::exists(scratch / "p"));
}

}  // namespace
}  // namespace zelvane
