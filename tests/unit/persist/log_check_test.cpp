// The read-only look at a write-ahead log: each state it reports, with the
// offset where it names one, and that nothing in the directory changes.
#include "persist/log_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>

#include "persist/format.h"
#include "persist/wal.h"
#include "test_env.h"

namespace zelvane::persist {
namespace {

using testing::ScratchDir;

// Writes a small log with the real writer, changes it in one chosen way and compares what
// check_log reports. write_log returns the offset where the whole frames end, which the torn case
// expects back. contents is taken before and after the check, so a changed, added or removed file
// shows up. check_log also takes a deadline, and this constant puts it an hour away so that time
// does not decide those results.
constexpr auto kLater = std::chrono::hours(1);

// Each file of the directory and its bytes.
std::map<std::string, std::string> contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().filename().native()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// A log of `count` whole records; gives where its frames end.
uint64_t write_log(const std::filesystem::path& dir, int count) {
  auto wal = open_log(platform::Env::system(), dir / format::kLogFileName, FsyncPolicy::Never);
  EXPECT_TRUE(wal.ok());
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(append_frame(**wal, JournalRecord{JournalRecord::BranchDiscarded{"b" + std::to_string(i)}}).ok());
  }
  close_log(**wal);
  // The size is taken after the log is closed, so it covers every appended frame.
  return std::filesystem::file_size(dir / format::kLogFileName);
}

void append(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(CheckLog, EachStateAndNothingChanged) {
  struct Case {
    const char* name;
    int records;
    std::function<void(const std::filesystem::path& log, uint64_t end)> shape;
    LogCheck::State state;
    bool offset_is_end;  // the reported offset is where the whole frames end
  };
  // The torn bytes need an explicit length of 8, because the text contains zeros that would end it
  // early. The flipped byte is the first one after the first frame header, with whole records
  // behind it, which makes it damage and not a torn end.
  const Case cases[] = {
      {"whole", 3, [](const auto&, uint64_t) {}, LogCheck::State::Whole, false},
      {"a torn final record", 3, [](const auto& log, uint64_t) { append(log, std::string("\x40\0\0\0torn", 8)); },
       LogCheck::State::TornEnd, true},
      {"a flipped byte before whole records", 3,
       [](const auto& log, uint64_t) {
         std::fstream f(log, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(format::kLogHeaderSize + format::kFrameHeaderSize);
         f.put('\x7f');
       },
       LogCheck::State::Damaged, false},
      {"not a log", 0, [](const auto& log, uint64_t) { std::ofstream(log, std::ios::binary) << "not a log file!!"; },
       LogCheck::State::Unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const uint64_t end = write_log(scratch.path(), c.records);
    const auto log = scratch / format::kLogFileName;
    c.shape(log, end);
    // A file of this name must be listed in kept_aside without affecting the state.
    std::ofstream(scratch / "zelvane.wal.cut-12") << "old end";
    const auto before = contents(scratch.path());
    const LogCheck check = check_log(scratch.path(), std::chrono::steady_clock::now() + kLater);
    EXPECT_EQ(check.state, c.state);
    if (c.offset_is_end) {
      EXPECT_EQ(check.offset, end);
    }
    if (c.state == LogCheck::State::Damaged) {
      // Damage is reported at the start of the frame, right after the log header, and not at the
      // changed byte.
      EXPECT_EQ(check.offset, format::kLogHeaderSize);
      EXPECT_NE(check.text.find(" is damaged: the record at offset 16 "), std::string::npos) << check.text;
    }
    EXPECT_EQ(check.kept_aside, std::vector<std::string>{"zelvane.wal.cut-12"});
    EXPECT_EQ(contents(scratch.path()), before);
  }
}

TEST(CheckLog, NoLogAndTheTimeBound) {
  ScratchDir scratch;
  EXPECT_EQ(check_log(scratch.path(), std::chrono::steady_clock::now() + kLater).state, LogCheck::State::NoLog);
  write_log(scratch.path(), 2048);
  // The deadline has already passed, yet 1024 of the 2048 records are counted, so an expired
  // deadline takes effect only after that many.
  const LogCheck late = check_log(scratch.path(), std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(late.state, LogCheck::State::TimedOut);
  EXPECT_EQ(late.records, 1024u);
}

}  // namespace
}  // namespace zelvane::persist
