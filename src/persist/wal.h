// The write-ahead log "zelvane.wal": appending framed journal records to it,
// replaying it into records, and cutting a bad end off it. A Wal has no lock
// of its own: its owner calls append_frame/flush_log from one thread at a
// time (sync_written excepted, see there). replay_log and truncate_log run
// before the log is opened.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/env.h"
#include "zelvane/journal.h"
#include "zelvane/journal_decode_error.h"
#include "zelvane/result.h"

namespace zelvane::persist {

// How often appended frames are forced to disk.
enum class FsyncPolicy {
  Always = 0,    // every append waits for the disk
  Interval = 1,  // an append forces the log when the last flush is a second old
  Never = 2,     // only explicit flushes and closing force the log
};

struct WalError {
  enum class Kind {
    Io,            // `context` and the system's `cause`
    NotALog,       // `path`
    WrongVersion,  // `path` and `version`
    BadRecord,     // `offset` and the decoder's `decode`
    // `path`; the bad frame at `offset`, why it is bad (`context`), and the
    // `frames_after` whole frames that follow from `next_offset`.
    Damaged,
  };
  Kind kind = Kind::Io;
  std::string context;
  platform::OsError cause;
  std::filesystem::path path;
  std::uint32_t version = 0;
  std::uint64_t offset = 0;
  std::uint64_t next_offset = 0;
  std::uint64_t frames_after = 0;
  JournalDecodeError decode;

  static WalError io(std::string context, platform::OsError cause);
};

std::string wal_error_text(const WalError& error);

template <typename T>
using WalResult = Result<T, WalError>;
using WalStatus = Status<WalError>;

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

// An open log, positioned at its end. Owns its file; the destructor runs
// close_log. Invariant: `end_` is where this Wal's frames end; every frame
// before it is whole, and the file holds only zeros from `end_` to
// `allocated_`, its length.
class Wal {
 public:
  Wal(const Wal&) = delete;
  Wal& operator=(const Wal&) = delete;
  ~Wal();

  const std::filesystem::path& path() const { return path_; }
  FsyncPolicy policy() const { return policy_; }
  std::uint64_t appended() const { return appended_; }
  // Where the last frame ends.
  std::uint64_t end() const { return end_; }
  bool dirty() const { return dirty_; }
  // True once a failed write could not be cut back off the file: every later
  // append is refused so that nothing lands behind torn bytes.
  bool broken() const { return broken_; }

 private:
  Wal(platform::Env& env, std::filesystem::path path, std::unique_ptr<platform::File> file, FsyncPolicy policy,
      std::uint64_t end);

  friend WalResult<std::unique_ptr<Wal>> open_log(platform::Env&, const std::filesystem::path&, FsyncPolicy);
  friend WalStatus append_frame(Wal&, const JournalRecord&);
  friend WalResult<std::uint64_t> write_frames(Wal&, std::span<const JournalRecord>);
  friend WalStatus sync_written(Wal&);
  friend void mark_synced(Wal&, std::uint64_t);
  friend WalStatus drop_frames(Wal&, std::uint64_t, std::uint64_t);
  friend WalStatus flush_log(Wal&);
  friend void close_log(Wal&);
  friend WalStatus cut_back(Wal&, std::uint64_t);

  platform::Env& env_;
  std::filesystem::path path_;
  std::unique_ptr<platform::File> file_;
  FsyncPolicy policy_;
  std::uint64_t appended_ = 0;
  bool dirty_ = false;
  bool broken_ = false;
  std::uint64_t end_ = 0;
  std::uint64_t allocated_ = 0;
  std::chrono::steady_clock::time_point last_flush_;
};

// Opens the log for appending, creating it with its header when it is new or
// checking the header when it exists. An existing log must end with its last
// frame (after a replay that found a damaged or unused end, truncate_log it to
// valid_len first). `env` must outlive the Wal.
WalResult<std::unique_ptr<Wal>> open_log(platform::Env& env, const std::filesystem::path& path, FsyncPolicy policy);

// Encodes, frames and writes one record in one write. A write (or, under
// Always, a flush) that fails is cut back off the file so that the log ends
// with its last whole frame; when that cut fails too, the Wal is broken.
// Under Always the file grows in reserved steps of zeros (format.h), so that
// the flush after each append commits data only, not a new length.
WalStatus append_frame(Wal& wal, const JournalRecord& record);

// Forces written frames to disk when any were written since the last flush.
WalStatus flush_log(Wal& wal);

// For an owner that shares one flush among several writers. write_frames
// encodes, frames and writes `records` in one write without forcing them to
// disk (a failed write is cut back as append_frame's is; the file grows in
// reserved steps under Always) and gives where the frames now end.
// sync_written forces what is written to disk and changes nothing in the
// Wal, so that the owner may run it without its lock while other threads
// write frames; the owner then calls mark_synced with where the frames ended
// when the flush began. drop_frames cuts the file back to `length`, the end
// of the frames already on disk, taking `frames` frames off the count (their
// flush failed); when that cut fails, the Wal is broken.
WalResult<std::uint64_t> write_frames(Wal& wal, std::span<const JournalRecord> records);
WalStatus sync_written(Wal& wal);
void mark_synced(Wal& wal, std::uint64_t end);
WalStatus drop_frames(Wal& wal, std::uint64_t length, std::uint64_t frames);

// Flushes (errors ignored), trims the reserved zeros and closes; later calls
// fail. Idempotent.
void close_log(Wal& wal);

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

// Cuts the file to `length` and forces the cut to disk.
WalStatus truncate_log(platform::Env& env, const std::filesystem::path& path, std::uint64_t length);

// Checks the 16-byte header of an existing log.
WalStatus check_log_header(platform::File& file, const std::filesystem::path& path);

// The first 8 bytes of BLAKE3(length as 4 little-endian bytes, payload).
std::array<std::uint8_t, 8> frame_check(std::uint32_t length, std::span<const std::uint8_t> payload);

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
