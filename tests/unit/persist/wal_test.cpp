// The write-ahead log: its header and frame bytes (checked against b3sum),
// replay of good, torn, damaged and hostile files, and the repair of failed
// writes and flushes.

#include "b3sum.h"
#include "persist/wal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "persist/format.h"
#include "platform/env.h"
#include "zelvane/journal_codec.h"

namespace zelvane::persist {
namespace {

namespace fs = std::filesystem;
using platform::Env;
using platform::File;
using platform::OsError;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file without the zeros a writer reserved past its last frame (none of
// the frames written here ends in a zero byte).
std::string written(const fs::path& p) {
  std::string bytes = slurp(p);
  bytes.erase(bytes.find_last_not_of('\0') + 1);
  return bytes;
}

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

JournalRecord discard(std::string branch) {
  return JournalRecord{JournalRecord::BranchDiscarded{std::move(branch)}};
}

std::string branch_of(const JournalRecord& r) { return std::get<JournalRecord::BranchDiscarded>(r.body).branch; }

const std::string kHeader("ZELVWAL\0\x01\0\0\0\0\0\0\0", 16);

// A frame built by hand: length, check, payload.
std::string frame_bytes(const std::string& payload) {
  std::string len(4, '\0');
  for (int i = 0; i < 4; ++i) len[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xff);
  auto check = frame_check(static_cast<std::uint32_t>(payload.size()),
                           std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                         payload.size()));
  return len + std::string(reinterpret_cast<const char*>(check.data()), 8) + payload;
}

std::string payload_of(const JournalRecord& r) {
  auto v = encode_record(r);
  return std::string(v.begin(), v.end());
}

class WalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvane-wal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    log = dir / "zelvane.wal";
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  fs::path log;
};

// --- a fault-injecting Env -----------------------------------------------------

struct Faults {
  long write_cut = -1;       // a write fails after this many bytes reach the file
  bool fail_sync = false;
  bool fail_truncate = false;
  int syncs = 0;
  std::chrono::steady_clock::time_point now{};
};

class FaultyFile : public File {
 public:
  FaultyFile(std::unique_ptr<File> inner, Faults& f) : inner_(std::move(inner)), f_(f) {}
  platform::OsResult<size_t> read(std::span<char> b) override { return inner_->read(b); }
  platform::OsResult<size_t> read_at(uint64_t o, std::span<char> b) override { return inner_->read_at(o, b); }
  platform::OsStatus write_all(std::string_view bytes) override {
    if (f_.write_cut >= 0) {
      auto part = bytes.substr(0, std::min<size_t>(bytes.size(), static_cast<size_t>(f_.write_cut)));
      (void)inner_->write_all(part);
      return Err(OsError::from_errno(ENOSPC));
    }
    return inner_->write_all(bytes);
  }
  platform::OsStatus sync() override {
    if (f_.fail_sync) return Err(OsError::from_errno(EIO));
    ++f_.syncs;
    return inner_->sync();
  }
  platform::OsResult<uint64_t> size() override { return inner_->size(); }
  platform::OsStatus truncate(uint64_t l) override {
    if (f_.fail_truncate) return Err(OsError::from_errno(EIO));
    return inner_->truncate(l);
  }
  platform::OsResult<uint64_t> seek(uint64_t o) override { return inner_->seek(o); }
  platform::OsResult<uint64_t> seek_to_end() override { return inner_->seek_to_end(); }
  platform::OsStatus set_mode(unsigned m) override { return inner_->set_mode(m); }
  platform::OsStatus try_lock() override { return inner_->try_lock(); }
  platform::OsStatus unlock() override { return inner_->unlock(); }
  platform::OsStatus close() override { return inner_->close(); }

 private:
  std::unique_ptr<File> inner_;
  Faults& f_;
};

class FaultyEnv : public platform::EnvWrapper {
 public:
  explicit FaultyEnv(Faults& f) : EnvWrapper(Env::system()), f_(f) {}
  platform::OsResult<std::unique_ptr<File>> open_file(const fs::path& p, unsigned flags, unsigned mode) override {
    auto r = target().open_file(p, flags, mode);
    if (!r) return r;
    return std::unique_ptr<File>(new FaultyFile(std::move(r.value()), f_));
  }
  std::chrono::steady_clock::time_point monotonic_now() override { return f_.now; }

 private:
  Faults& f_;
};

// --- bytes on disk -------------------------------------------------------------

TEST_F(WalTest, NewLogHasTheHeaderAndOneFramePerRecord) {
  auto wal = open_log(Env::system(), log, FsyncPolicy::Always);
  ASSERT_TRUE(wal.ok()) << wal_error_text(wal.error());
  EXPECT_EQ(slurp(log), kHeader);
  ASSERT_TRUE(append_frame(*wal.value(), discard("main")).ok());
  // length 13, check = first 8 bytes of BLAKE3(0d000000 || payload), payload
  // 03 | u64 4 | "main".
  const std::string frame("\x0d\0\0\0" "\x49\xd3\xfd\x76\x52\x72\x8c\xf6" "\x03\x04\0\0\0\0\0\0\0main", 25);
  EXPECT_EQ(written(log), kHeader + frame);
  EXPECT_EQ(wal.value()->appended(), 1u);
  EXPECT_FALSE(wal.value()->dirty());
  // Under Always the file is reserved ahead in zeros; closing trims them.
  EXPECT_EQ(fs::file_size(log), 16 + format::kLogGrowStep);
  close_log(*wal.value());
  EXPECT_EQ(slurp(log), kHeader + frame);
}

TEST_F(WalTest, ZerosAfterTheLastFrameAreUnusedSpace) {
  const std::string frames = kHeader + frame_bytes(payload_of(discard("a"))) + frame_bytes(payload_of(discard("b")));
  struct Case {
    std::string name;
    std::string bytes;
    size_t records;
    bool unused_end;
    std::optional<std::string> discarded;
  } cases[] = {
      {"zeros", frames + std::string(100000, '\0'), 2, true, std::nullopt},
      {"a few zeros", frames + std::string(5, '\0'), 2, true, std::nullopt},
      {"zeros then a byte", frames + std::string(40, '\0') + "x", 2, false,
       "the record at offset " + std::to_string(frames.size()) + " does not match its checksum"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    spit(log, c.bytes);
    auto replay = replay_log(Env::system(), log);
    ASSERT_TRUE(replay.ok()) << c.name;
    EXPECT_EQ(replay->records.size(), c.records) << c.name;
    EXPECT_EQ(replay->valid_len, frames.size()) << c.name;
    EXPECT_EQ(replay->unused_end, c.unused_end) << c.name;
    EXPECT_EQ(replay->discarded, c.discarded) << c.name;
    EXPECT_EQ(replay->kept_aside.has_value(), c.discarded.has_value()) << c.name;
  }
}

TEST_F(WalTest, AReservedLogLeftOpenReplaysAndReopens) {
  auto wal = open_log(Env::system(), log, FsyncPolicy::Always);
  ASSERT_TRUE(wal.ok());
  for (auto name : {"a", "b", "c"}) ASSERT_TRUE(append_frame(*wal.value(), discard(name)).ok());
  // As after a crash: the reserved zeros are still there.
  auto replay = replay_log(Env::system(), log);
  ASSERT_TRUE(replay.ok());
  ASSERT_EQ(replay->records.size(), 3u);
  EXPECT_TRUE(replay->unused_end);
  EXPECT_FALSE(replay->discarded);
  EXPECT_LT(replay->valid_len, fs::file_size(log));
  wal.value().reset();
  EXPECT_EQ(fs::file_size(log), replay->valid_len);  // the orderly close trimmed
}

TEST_F(WalTest, FrameCheckIsTheBlake3PrefixOfLengthAndPayload) {
  for (const std::string& payload : {std::string(), std::string("x"), std::string(5000, 'q')}) {
    std::string len(4, '\0');
    for (int i = 0; i < 4; ++i) len[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    auto check = frame_check(static_cast<std::uint32_t>(payload.size()),
                             std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                           payload.size()));
    EXPECT_EQ(hex(check), zelvane::test::b3sum_hex(len + payload, 8)) << payload.size();
  }
}

TEST_F(WalTest, RecordsSurviveReopenAndReplayInOrder) {
  {
    auto wal = open_log(Env::system(), log, FsyncPolicy::Never);
    ASSERT_TRUE(wal.ok());
    for (auto name : {"a", "b"}) ASSERT_TRUE(append_frame(*wal.value(), discard(name)).ok());
    EXPECT_TRUE(wal.value()->dirty());
  }
  {
    auto wal = open_log(Env::system(), log, FsyncPolicy::Always);
    ASSERT_TRUE(wal.ok());
    ASSERT_TRUE(append_frame(*wal.value(), discard("c")).ok());
    EXPECT_EQ(wal.value()->appended(), 1u);
  }
  auto replay = replay_log(Env::system(), log);
  ASSERT_TRUE(replay.ok()) << wal_error_text(replay.error());
  ASSERT_EQ(replay->records.size(), 3u);
  EXPECT_EQ(branch_of(replay->records[0]), "a");
  EXPECT_EQ(branch_of(replay->records[2]), "c");
  EXPECT_FALSE(replay->discarded);
  EXPECT_FALSE(replay->kept_aside);
  EXPECT_EQ(replay->valid_len, fs::file_size(log));
}

TEST_F(WalTest, MissingLogReplaysAsEmpty) {
  auto replay = replay_log(Env::system(), log);
  ASSERT_TRUE(replay.ok());
  EXPECT_TRUE(replay->records.empty());
  EXPECT_FALSE(replay->discarded);
  EXPECT_EQ(replay->valid_len, 0u);
}

TEST_F(WalTest, HeadersThatAreNotALogOrAnotherVersion) {
  const std::string p = log.string();
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", p + " is not a Zelvane write-ahead log (wrong magic bytes)"},
      {kHeader.substr(0, 15), p + " is not a Zelvane write-ahead log (wrong magic bytes)"},
      {std::string("ZELVWAX\0\x01\0\0\0\0\0\0\0", 16), p + " is not a Zelvane write-ahead log (wrong magic bytes)"},
      {std::string("ZELVWAL\0\x02\0\0\0\0\0\0\0", 16),
       p + " is a Zelvane write-ahead log of format version 2; this build reads version 1"},
  };
  for (const auto& c : cases) {
    spit(log, c.bytes);
    auto replay = replay_log(Env::system(), log);
    ASSERT_FALSE(replay.ok()) << c.text;
    EXPECT_EQ(wal_error_text(replay.error()), c.text);
    auto wal = open_log(Env::system(), log, FsyncPolicy::Always);
    ASSERT_FALSE(wal.ok());
    EXPECT_EQ(wal_error_text(wal.error()), c.text);
    EXPECT_EQ(slurp(log).substr(0, c.bytes.size()), c.bytes);
  }
  // The reserved bytes are never looked at.
  spit(log, std::string("ZELVWAL\0\x01\0\0\0\xff\xfe\xfd\xfc", 16) + frame_bytes(payload_of(discard("x"))));
  auto replay = replay_log(Env::system(), log);
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(replay->records.size(), 1u);
  EXPECT_TRUE(open_log(Env::system(), log, FsyncPolicy::Always).ok());
}

TEST_F(WalTest, DamagedEndsAreDroppedKeptAsideAndReported) {
  std::vector<std::string> frames;
  for (auto name : {"one", "two", "three", "four", "five"}) frames.push_back(frame_bytes(payload_of(discard(name))));
  const std::uint64_t f3 = 16 + frames[0].size() + frames[1].size();
  const std::uint64_t end = f3 + frames[2].size() + frames[3].size() + frames[4].size();
  std::string all = kHeader;
  for (auto& f : frames) all += f;

  const std::uint64_t f5 = end - frames[4].size();
  std::string flipped = all;
  flipped[f5 + 12 + 2] ^= 0x01;  // a payload byte of the last frame: nothing whole follows it
  std::string huge = all;
  huge += std::string("\x01\0\0\x01", 4) + std::string(8, 'c');  // claims 16777217
  std::string shortp = all + frame_bytes(payload_of(discard("six"))).substr(0, 20);

  struct Case {
    std::string name;
    std::string bytes;
    size_t records;
    std::uint64_t valid_len;
    std::string discarded;
  } cases[] = {
      {"stray", all + "12345", 5, end, "the file ends 5 byte(s) into a record header at offset " + std::to_string(end)},
      {"checksum", flipped, 4, f5, "the record at offset " + std::to_string(f5) + " does not match its checksum"},
      {"oversized", huge, 5, end,
       "the record at offset " + std::to_string(end) + " claims 16777217 bytes, over the 16777216-byte limit"},
      {"short", shortp, 5, end,
       "the record at offset " + std::to_string(end) + " wanted " +
           std::to_string(payload_of(discard("six")).size()) + " bytes and the file has 8"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    spit(log, c.bytes);
    auto replay = replay_log(Env::system(), log);
    ASSERT_TRUE(replay.ok()) << c.name;
    EXPECT_EQ(replay->records.size(), c.records) << c.name;
    EXPECT_EQ(replay->valid_len, c.valid_len) << c.name;
    EXPECT_EQ(replay->discarded.value_or(""), c.discarded) << c.name;
    // The log is unchanged and the dropped end is kept in full beside it.
    EXPECT_EQ(slurp(log), c.bytes) << c.name;
    ASSERT_TRUE(replay->kept_aside) << c.name;
    EXPECT_EQ(*replay->kept_aside, fs::path(log.string() + ".cut-" + std::to_string(c.valid_len)));
    EXPECT_EQ(slurp(*replay->kept_aside), c.bytes.substr(c.valid_len)) << c.name;
  }
  // A second replay of the same end keeps the one copy; a different file
  // under that name is left alone and the copy goes beside it.
  const fs::path first = log.string() + ".cut-" + std::to_string(end);
  auto again = replay_log(Env::system(), log);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again->kept_aside, first);
  spit(first, "something else");
  auto other = replay_log(Env::system(), log);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other->kept_aside, fs::path(first.string() + ".1"));
  EXPECT_EQ(slurp(first), "something else");
  EXPECT_EQ(slurp(first.string() + ".1"), shortp.substr(end));
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(WalTest, DamageFollowedByWholeFramesIsRefusedNotCut) {
  // One bad byte with whole frames after it is damage, not a torn tail:
  // dropping the rest would lose acknowledged changes. A bad byte with
  // nothing whole after it (the last frame, the reserved zeros) is a torn
  // tail as before.
  std::vector<std::string> frames;
  std::vector<std::uint64_t> at;
  std::string all = kHeader;
  for (auto name : {"one", "two", "three", "four", "five"}) {
    frames.push_back(frame_bytes(payload_of(discard(name))));
    at.push_back(all.size());
    all += frames.back();
  }
  const std::uint64_t end = all.size();
  const std::string reserved = all + std::string(4096, '\0');

  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t flip;  // the byte changed
    std::uint64_t bad;   // the frame that no longer reads
    std::string why;
    std::uint64_t next;   // the first whole frame after it; 0: none, a torn tail
    std::uint64_t after;  // how many whole frames follow
  } cases[] = {
      {"first frame's length", all, at[0] + 3, at[0],
       "the record at offset 16 claims " + std::to_string(static_cast<std::uint8_t>(frames[0][0]) | 0x80000000u) +
           " bytes, over the 16777216-byte limit",
       at[1], 4},
      {"first frame's payload", all, at[0] + 12, at[0], "the record at offset 16 does not match its checksum", at[1],
       4},
      {"middle frame's check", all, at[2] + 5, at[2],
       "the record at offset " + std::to_string(at[2]) + " does not match its checksum", at[3], 2},
      {"last whole frame", all, at[4] + 13, at[4],
       "the record at offset " + std::to_string(at[4]) + " does not match its checksum", 0, 0},
      {"inside the reserved end", reserved, end + 100, end,
       "the record at offset " + std::to_string(end) + " does not match its checksum", 0, 0},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::string bytes = c.bytes;
    bytes[c.flip] ^= c.name == "first frame's length" ? '\x80' : '\x01';
    spit(log, bytes);
    auto replay = replay_log(Env::system(), log);
    EXPECT_EQ(slurp(log), bytes) << c.name;  // never changed
    if (c.next == 0) {
      ASSERT_TRUE(replay.ok()) << c.name << ": " << wal_error_text(replay.error());
      EXPECT_EQ(replay->valid_len, c.bad) << c.name;
      EXPECT_EQ(replay->discarded.value_or(""), c.why) << c.name;
      EXPECT_TRUE(replay->kept_aside) << c.name;
      continue;
    }
    ASSERT_FALSE(replay.ok()) << c.name;
    EXPECT_EQ(replay.error().kind, WalError::Kind::Damaged) << c.name;
    EXPECT_EQ(wal_error_text(replay.error()),
              log.string() + " is damaged: " + c.why + ", and " + std::to_string(c.after) +
                  " whole record(s) follow from offset " + std::to_string(c.next) +
                  ", so this is not an incomplete final record and nothing was cut or added. Keep a copy of the "
                  "log; to go on with the changes before the damage, cut it at offset " + std::to_string(c.bad) +
                  " (`truncate -s " + std::to_string(c.bad) + " " + log.string() + "`), which gives up the " +
                  std::to_string(c.after) + " later record(s).")
        << c.name;
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"zelvane.wal"}) << c.name;  // nothing kept aside
    // Cut by hand as the text says, the log opens with the changes before the damage.
    fs::resize_file(log, c.bad);
    auto cut = replay_log(Env::system(), log);
    ASSERT_TRUE(cut.ok()) << c.name;
    EXPECT_EQ(cut->records.size(), static_cast<size_t>(std::count_if(at.begin(), at.end(), [&](std::uint64_t a) { return a < c.bad; }))) << c.name;
  }
}

TEST_F(WalTest, ACopyAsideThatFailsLeavesNothingBehind) {
  Faults f;
  FaultyEnv env(f);
  spit(log, kHeader + frame_bytes(payload_of(discard("a"))) + "torn end");
  for (int attempt = 0; attempt < 2; ++attempt) {
    f.write_cut = 3;  // the disk fills part-way through the copy
    auto replay = replay_log(env, log);
    ASSERT_FALSE(replay.ok());
    EXPECT_EQ(wal_error_text(replay.error()), "cannot keep aside the cut-off end of " + log.string() + ": " +
                                                  OsError::from_errno(ENOSPC).message);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"zelvane.wal"});
  }
  f.write_cut = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto replay = replay_log(env, log);
    ASSERT_TRUE(replay.ok());
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"zelvane.wal", "zelvane.wal.cut-" +
                                                                          std::to_string(replay->valid_len)}));
  }
}

TEST_F(WalTest, ALogIsNeverCreatedWithoutItsHeader) {
  Faults f;
  FaultyEnv env(f);
  f.write_cut = 5;  // the disk fills while the header is written
  auto failed = open_log(env, log, FsyncPolicy::Always);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(wal_error_text(failed.error()),
            "cannot write the header of " + log.string() + ": " + OsError::from_errno(ENOSPC).message);
  EXPECT_TRUE(files_in(dir).empty());
  f.write_cut = -1;
  auto wal = open_log(env, log, FsyncPolicy::Always);
  ASSERT_TRUE(wal.ok()) << wal_error_text(wal.error());
  EXPECT_EQ(slurp(log), kHeader);
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"zelvane.wal"});
}

TEST_F(WalTest, AWholeFrameThatDoesNotDecodeFailsTheReplay) {
  const std::string good = frame_bytes(payload_of(discard("a")));
  const std::string bytes = kHeader + good + frame_bytes(std::string("\x09", 1)) + frame_bytes(payload_of(discard("b")));
  spit(log, bytes);
  auto replay = replay_log(Env::system(), log);
  ASSERT_FALSE(replay.ok());
  EXPECT_EQ(replay.error().kind, WalError::Kind::BadRecord);
  EXPECT_EQ(wal_error_text(replay.error()),
            "the record at offset " + std::to_string(16 + good.size()) + " is not a valid change: " +
                journal_decode_error_text(decode_record(std::string_view("\x09", 1)).error()));
  EXPECT_EQ(slurp(log), bytes);
}

TEST_F(WalTest, PayloadLimitIsInclusive) {
  const std::size_t overhead = payload_of(discard("")).size();
  auto wal = open_log(Env::system(), log, FsyncPolicy::Never);
  ASSERT_TRUE(wal.ok());
  ASSERT_TRUE(append_frame(*wal.value(), discard(std::string(format::kMaxPayload - overhead, 'n'))).ok());
  const auto size = fs::file_size(log);
  auto refused = append_frame(*wal.value(), discard(std::string(format::kMaxPayload - overhead + 1, 'n')));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(wal_error_text(refused.error()),
            "a single change came to 16777217 bytes, over the 16777216-byte limit: record too large");
  EXPECT_EQ(fs::file_size(log), size);
  close_log(*wal.value());
  auto replay = replay_log(Env::system(), log);
  ASSERT_TRUE(replay.ok());
  ASSERT_EQ(replay->records.size(), 1u);
  EXPECT_EQ(branch_of(replay->records[0]).size(), format::kMaxPayload - overhead);
}

TEST_F(WalTest, TruncateCutsTheFile) {
  spit(log, kHeader + "torn");
  ASSERT_TRUE(truncate_log(Env::system(), log, 16).ok());
  EXPECT_EQ(slurp(log), kHeader);
  auto missing = truncate_log(Env::system(), dir / "nope", 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(wal_error_text(missing.error()).rfind("cannot open " + (dir / "nope").string() + " to truncate it: ", 0),
            0u);
}

// --- repair of failed writes and flushes ---------------------------------------

TEST_F(WalTest, AFailedWriteIsCutBackAndLaterFramesStayReadable) {
  Faults f;
  FaultyEnv env(f);
  auto wal = open_log(env, log, FsyncPolicy::Always);
  ASSERT_TRUE(wal.ok());
  ASSERT_TRUE(append_frame(*wal.value(), discard("kept")).ok());
  const auto before = written(log);
  f.write_cut = 7;
  auto failed = append_frame(*wal.value(), discard("torn"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(wal_error_text(failed.error()), "cannot append to " + log.string() + ": " + OsError::from_errno(ENOSPC).message);
  EXPECT_EQ(slurp(log), before);
  EXPECT_EQ(wal.value()->appended(), 1u);
  f.write_cut = -1;
  ASSERT_TRUE(append_frame(*wal.value(), discard("after")).ok());
  auto replay = replay_log(Env::system(), log);
  ASSERT_TRUE(replay.ok());
  ASSERT_EQ(replay->records.size(), 2u);
  EXPECT_EQ(branch_of(replay->records[1]), "after");
  EXPECT_FALSE(replay->discarded);
}

TEST_F(WalTest, AFailedWriteThatCannotBeCutRefusesEveryLaterWrite) {
  Faults f;
  FaultyEnv env(f);
  auto wal = open_log(env, log, FsyncPolicy::Never);
  ASSERT_TRUE(wal.ok());
  f.write_cut = 3;
  f.fail_truncate = true;
  ASSERT_FALSE(append_frame(*wal.value(), discard("torn")).ok());
  EXPECT_TRUE(wal.value()->broken());
  f.write_cut = -1;
  f.fail_truncate = false;
  auto refused = append_frame(*wal.value(), discard("later"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(wal_error_text(refused.error()),
            "cannot append to " + log.string() +
                ": an earlier failed write could not be cut back off the log; no further changes are accepted");
  EXPECT_EQ(fs::file_size(log), 16u + 3u);
}

TEST_F(WalTest, AFailedFlushUnderAlwaysTakesTheFrameBackOut) {
  Faults f;
  FaultyEnv env(f);
  auto wal = open_log(env, log, FsyncPolicy::Always);
  ASSERT_TRUE(wal.ok());
  f.fail_sync = true;
  auto failed = append_frame(*wal.value(), discard("unacknowledged"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(wal_error_text(failed.error()), "cannot flush " + log.string() + ": " + OsError::from_errno(EIO).message);
  EXPECT_EQ(slurp(log), kHeader);
  EXPECT_EQ(wal.value()->appended(), 0u);
  f.fail_sync = false;
  ASSERT_TRUE(append_frame(*wal.value(), discard("next")).ok());
  auto replay = replay_log(Env::system(), log);
  ASSERT_TRUE(replay.ok());
  ASSERT_EQ(replay->records.size(), 1u);
  EXPECT_EQ(branch_of(replay->records[0]), "next");
}

TEST_F(WalTest, IntervalFlushesOnceASecondAndCloseAlwaysFlushes) {
  Faults f;
  FaultyEnv env(f);
  {
    auto wal = open_log(env, log, FsyncPolicy::Interval);
    ASSERT_TRUE(wal.ok());
    const int header_syncs = f.syncs;
    ASSERT_TRUE(append_frame(*wal.value(), discard("a")).ok());
    EXPECT_TRUE(wal.value()->dirty());
    f.now += std::chrono::milliseconds(999);
    ASSERT_TRUE(append_frame(*wal.value(), discard("b")).ok());
    EXPECT_EQ(f.syncs, header_syncs);
    f.now += std::chrono::milliseconds(1);
    ASSERT_TRUE(append_frame(*wal.value(), discard("c")).ok());
    EXPECT_FALSE(wal.value()->dirty());
    EXPECT_EQ(f.syncs, header_syncs + 1);
  }
  {
    auto wal = open_log(env, log, FsyncPolicy::Never);
    ASSERT_TRUE(wal.ok());
    const int before = f.syncs;
    f.now += std::chrono::hours(1);
    ASSERT_TRUE(append_frame(*wal.value(), discard("d")).ok());
    EXPECT_EQ(f.syncs, before);
    close_log(*wal.value());
    EXPECT_EQ(f.syncs, before + 1);
  }
}

}  // namespace
}  // namespace zelvane::persist
