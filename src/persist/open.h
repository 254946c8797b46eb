// Opening a data directory into a live store, and closing it: lock, endpoint,
// snapshot and log replay, the cut of a torn log end, then the open log as the
// store's journal sink. Opening runs on one thread; the Store it yields may
// be used from any thread (its mutex serialises the log).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "persist/dirlock.h"
#include "persist/snapshot.h"
#include "persist/wal.h"
#include "platform/env.h"
#include "zelvane/journal.h"
#include "zelvane/result.h"
#include "zelvane/store.h"
#include "zelvane/store_error.h"

namespace zelvane::persist {

// How an open directory persists: when the log is forced to disk, and how
// many commits per branch a snapshot keeps.
struct Options {
  FsyncPolicy fsync = FsyncPolicy::Always;
  std::uint64_t retention = 0;
};

// An open data directory: the held lock and the open log. It is the store's
// journal sink; every write to the log runs under its mutex. Under Always the
// appends share flushes (group commit): an append writes its frames under
// the mutex, then waits until a flush begun after the write has finished.
// That flush runs without the mutex, made by the first waiter when none is
// running, and covers every frame written before it began; when it fails,
// every append it covered, and every append written while it ran, fails and
// the log is cut back to the frames already on disk. Under Interval a
// background thread flushes a dirty log once a second. Ending it stops that
// thread, flushes and closes the log, then removes the endpoint file and
// releases the lock.
class Store final : public JournalSink {
 public:
  Store(std::filesystem::path dir, DirLock lock, std::unique_ptr<Wal> wal, Options options);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() override;

  // Names the type and each field: dir, lock (DirLock), wal (Wal), options.
  std::string fmt() const override;
  // Appends one frame; a failure comes back as the log error's text.
  Status<std::string> append(const JournalRecord& record) override;
  // Under Always, all the frames or none, in one write and one shared
  // flush; otherwise frame by frame as append.
  Status<std::string> append_group(std::span<const JournalRecord> records, size_t& taken) override;

  // Forces appended frames to disk: after each crash-writer commit and when
  // the daemon stops. Under Always, waits for the frames written so far.
  WalStatus flush();
  // True while appended frames may not have reached the disk yet.
  bool log_dirty() const;

  const std::filesystem::path& dir() const { return dir_; }
  const Options& options() const { return options_; }
  // The held lock, for rewriting the endpoint file.
  const DirLock& lock() const { return lock_; }

 private:
  // Frames written under Always whose flush has not finished, forced to
  // disk by one flush.
  struct SyncGroup {
    std::uint64_t end = 0;     // where its last frame ends
    std::uint64_t frames = 0;
    bool done = false;
    std::optional<WalError> error;  // the flush's, when it failed
  };

  void run_interval_flusher();
  // Waits, holding `guard` on mu_ except while flushing, until `group` is
  // done, flushing the open group itself when no flush is running.
  WalStatus await_group(std::unique_lock<std::mutex>& guard, const std::shared_ptr<SyncGroup>& group);

  std::filesystem::path dir_;
  DirLock lock_;
  mutable std::mutex mu_;  // guards wal_ (sync_written aside), stopping_ and the groups
  std::unique_ptr<Wal> wal_;
  std::shared_ptr<SyncGroup> open_group_;  // written since the running flush began
  std::shared_ptr<SyncGroup> flushing_;    // the group the running flush covers
  std::condition_variable flushed_cv_;     // a flush has finished
  std::uint64_t synced_end_ = 0;           // where the frames on disk end
  Options options_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread flusher_;  // runs only under Interval
};

struct OpenedDataDir {
  std::shared_ptr<BranchStore> store;  // with `persist` installed as its journal sink
  std::shared_ptr<Store> persist;
  std::optional<std::string> discarded;  // why the log's end was dropped
  std::optional<std::filesystem::path> kept_aside;  // where that end's bytes were copied
  std::uint64_t from_snapshot = 0;
  std::uint64_t from_log = 0;
};

struct OpenError {
  enum class Kind { Replay, Lock, Wal, Snapshot };
  Kind kind = Kind::Lock;
  StoreError replay;
  LockError lock;
  WalError wal;
  SnapshotError snapshot;
};

std::string open_error_text(const OpenError& error);

// Takes the directory, rebuilds its store and connects the store to the log.
// A failed open leaves no endpoint file and no lock behind. `env` must
// outlive the Store.
Result<OpenedDataDir, OpenError> open_data_dir(const std::filesystem::path& dir, std::uint64_t retention,
                                               FsyncPolicy fsync, platform::Env& env = platform::Env::system());

}  // namespace zelvane::persist
