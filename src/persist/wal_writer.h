// Appending framed journal records to the write-ahead log "zelvane.wal".
// A Wal has no lock of its own: its owner calls append_frame/flush_log from
// one thread at a time (sync_written excepted, see there). A log is opened
// for appending only after its replay (wal_replay.h) and any repair of its
// end (wal_repair.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "persist/wal_frame.h"
#include "platform/env.h"
#include "zelvane/journal.h"

namespace zelvane::persist {

// How often appended frames are forced to disk.
enum class FsyncPolicy {
  Always = 0,    // every append waits for the disk
  Interval = 1,  // an append forces the log when the last flush is a second old
  Never = 2,     // only explicit flushes and closing force the log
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

}  // namespace zelvane::persist
