// Replaying the write-ahead log into records, before the log is opened for
// appending. A replay reads the log and never changes it; a torn end is
// copied aside (wal_repair.h) for the caller to cut off. One thread per
// replay; independent replays may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "persist/wal_frame.h"
#include "platform/env.h"
#include "zelvane/journal.h"

namespace zelvane::persist {

// What a replay yields.
struct LogReplay {
  std::vector<JournalRecord> records;         // the good frames, in file order
  std::optional<std::string> discarded;       // why the end was dropped; absent when all was good
  std::uint64_t valid_len = 0;                // where the dropped part begins (else where the frames end)
  // Zero bytes follow the last frame to the end of the file: space reserved
  // by a writer that did not close in order. Not damage: nothing is dropped.
  bool unused_end = false;
  // Where the dropped end (from valid_len to the end of the file) was copied
  // before anything may cut it off; absent when nothing was dropped.
  std::optional<std::filesystem::path> kept_aside;
};

// Reads every good frame. A bad frame ends the replay: when nothing whole
// follows it, it is a torn end, which is first copied aside next to the log
// (LogReplay::kept_aside) and reported in `discarded`; when whole frames
// follow it, the log was damaged in the middle and the replay fails with
// `Damaged` (nothing is copied). The log itself is never changed.
WalResult<LogReplay> replay_log(platform::Env& env, const std::filesystem::path& path);

// Gets each good record in file order; returning false stops the replay at
// once (the file is left as it is and nothing is copied aside).
using RecordVisitor = std::function<bool(JournalRecord&&)>;

// The same, handing each record to `visit` as it is read rather than keeping
// them: LogReplay::records stays empty.
WalResult<LogReplay> replay_log(platform::Env& env, const std::filesystem::path& path, const RecordVisitor& visit);

// A reader over a file with an 8 KiB buffer, for replay.
class BufferedReader {
 public:
  // `file` must outlive the reader.
  explicit BufferedReader(platform::File& file);
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

 private:
  friend platform::OsResult<std::size_t> read_up_to(BufferedReader&, std::span<char>);
  platform::File& file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Fills `buffer` until it is full or the file ends; gives the count read.
platform::OsResult<std::size_t> read_up_to(BufferedReader& reader, std::span<char> buffer);

}  // namespace zelvane::persist
