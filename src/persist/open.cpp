#include "persist/open.h"

#include <chrono>
#include <utility>

#include "persist/format.h"
#include "zelvane/replay.h"

namespace zelvane::persist {
namespace {

constexpr char kDefaultBranch[] = "main";
constexpr auto kIntervalFlushPeriod = std::chrono::seconds(1);

std::string_view policy_name(FsyncPolicy policy) {
  switch (policy) {
    case FsyncPolicy::Always: return "Always";
    case FsyncPolicy::Interval: return "Interval";
    case FsyncPolicy::Never: return "Never";
  }
  return "Always";
}

// Built member by member: g++ -O3 takes the members that a designated
// initializer leaves out for uninitialised.
template <typename E>
OpenError open_failure(OpenError::Kind kind, E OpenError::*field, E error) {
  OpenError out;
  out.kind = kind;
  out.*field = std::move(error);
  return out;
}
OpenError lock_failure(LockError error) {
  return open_failure(OpenError::Kind::Lock, &OpenError::lock, std::move(error));
}
OpenError wal_failure(WalError error) {
  return open_failure(OpenError::Kind::Wal, &OpenError::wal, std::move(error));
}
OpenError replay_failure(StoreError error) {
  return open_failure(OpenError::Kind::Replay, &OpenError::replay, std::move(error));
}

// Replays records into `store`; the first that does not apply ends it.
Status<OpenError> apply_records(BranchStore& store, const std::vector<JournalRecord>& records) {
  for (const JournalRecord& record : records) {
    if (auto applied = replay_record(store, record); !applied) return Err(replay_failure(applied.error()));
  }
  return {};
}

// Steps after the lock is taken: everything that fills the store and opens
// the log. The caller releases the lock when this fails.
Result<OpenedDataDir, OpenError> recover(const std::filesystem::path& dir, DirLock& lock, std::uint64_t retention,
                                         FsyncPolicy fsync, platform::Env& env) {
  if (auto written = write_endpoint(lock, new_endpoint(env)); !written) return Err(lock_failure(written.error()));

  OpenedDataDir out;
  std::shared_ptr<BranchStore> store = store_new(kDefaultBranch);

  auto snapshot = read_snapshot(env, dir);
  if (!snapshot) return Err(open_failure(OpenError::Kind::Snapshot, &OpenError::snapshot, snapshot.error()));
  if (snapshot.value()) {
    ZELVANE_TRY(apply_records(*store, snapshot.value()->records));
    out.from_snapshot = snapshot.value()->records.size();
  }

  const std::filesystem::path log_path = dir / format::kLogFileName;
  // Records are applied as they are read, so the log is never held in memory.
  std::optional<StoreError> not_applied;
  auto replayed = replay_log(env, log_path, [&](JournalRecord&& record) {
    if (auto applied = replay_record(*store, record); !applied) {
      not_applied = applied.error();
      return false;
    }
    ++out.from_log;
    return true;
  });
  if (!replayed) return Err(wal_failure(replayed.error()));
  if (not_applied) return Err(replay_failure(*not_applied));

  if (replayed.value().discarded || replayed.value().unused_end) {
    if (auto cut = truncate_log(env, log_path, replayed.value().valid_len); !cut) {
      return Err(wal_failure(cut.error()));
    }
  }
  auto wal = open_log(env, log_path, fsync);
  if (!wal) return Err(wal_failure(wal.error()));

  out.persist = std::make_shared<Store>(dir, std::move(lock), std::move(wal.value()),
                                        Options{.fsync = fsync, .retention = retention});
  set_journal_sink(*store, out.persist);
  out.store = std::move(store);
  out.discarded = std::move(replayed.value().discarded);
  out.kept_aside = std::move(replayed.value().kept_aside);
  return out;
}

}  // namespace

Store::Store(std::filesystem::path dir, DirLock lock, std::unique_ptr<Wal> wal, Options options)
    : dir_(std::move(dir)), lock_(std::move(lock)), wal_(std::move(wal)), synced_end_(wal_->end()),
      options_(options) {
  if (options_.fsync == FsyncPolicy::Interval) flusher_ = std::thread([this] { run_interval_flusher(); });
}

// The log is finished before the lock goes, so that the next owner of the
// directory never replays a log that this process may still touch.
Store::~Store() {
  {
    std::lock_guard guard(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  wal_.reset();  // flushes what is unflushed and closes
}

// Under Interval an append flushes only when the last flush is a second old;
// this keeps a quiet log from staying unflushed for longer than that.
void Store::run_interval_flusher() {
  std::unique_lock guard(mu_);
  while (!stopping_) {
    stop_cv_.wait_for(guard, kIntervalFlushPeriod, [this] { return stopping_; });
    if (stopping_) break;
    if (wal_->dirty()) (void)flush_log(*wal_);  // a failure stays dirty; the next tick tries again
  }
}

std::string Store::fmt() const {
  std::lock_guard guard(mu_);
  std::string out = "Store { dir: \"" + dir_.native() + "\", lock: DirLock { dir: \"" + lock_.dir().native() +
                    "\", file: \"" + (lock_.dir() / kLockFileName).native() + "\" }, wal: Wal { path: \"" +
                    wal_->path().native() + "\", file: \"" + wal_->path().native() +
                    "\", policy: " + std::string(policy_name(wal_->policy())) +
                    ", appended: " + std::to_string(wal_->appended()) +
                    ", dirty: " + (wal_->dirty() ? "true" : "false") +
                    " }, options: Options { fsync: " + std::string(policy_name(options_.fsync)) +
                    ", retention: " + std::to_string(options_.retention) + " } }";
  return out;
}

Status<std::string> Store::append(const JournalRecord& record) {
  size_t taken = 0;
  return append_group(std::span<const JournalRecord>(&record, 1), taken);
}

Status<std::string> Store::append_group(std::span<const JournalRecord> records, size_t& taken) {
  std::unique_lock guard(mu_);
  taken = 0;
  if (wal_->policy() != FsyncPolicy::Always) {
    for (; taken < records.size(); ++taken) {
      if (auto appended = append_frame(*wal_, records[taken]); !appended) {
        return Err(wal_error_text(appended.error()));
      }
    }
    return {};
  }
  auto written = write_frames(*wal_, records);
  if (!written) return Err(wal_error_text(written.error()));
  if (!open_group_) open_group_ = std::make_shared<SyncGroup>();
  open_group_->end = written.value();
  open_group_->frames += records.size();
  const std::shared_ptr<SyncGroup> mine = open_group_;
  if (auto synced = await_group(guard, mine); !synced) return Err(wal_error_text(synced.error()));
  taken = records.size();
  return {};
}

WalStatus Store::await_group(std::unique_lock<std::mutex>& guard, const std::shared_ptr<SyncGroup>& group) {
  while (!group->done) {
    if (flushing_) {
      flushed_cv_.wait(guard);
      continue;
    }
    // No flush is running, so the group is the open one (a group closes only
    // when a flush takes it, and is done when that flush ends).
    flushing_ = std::exchange(open_group_, nullptr);
    guard.unlock();
    auto synced = sync_written(*wal_);
    guard.lock();
    if (synced) {
      synced_end_ = flushing_->end;
      mark_synced(*wal_, synced_end_);
      flushing_->done = true;
    } else {
      // The frames written after the last good flush go, this group's and
      // those written while it ran: none of their appends is acknowledged.
      WalError error = synced.error();
      const std::uint64_t dropped = flushing_->frames + (open_group_ ? open_group_->frames : 0);
      if (auto cut = drop_frames(*wal_, synced_end_, dropped); !cut) {
        error.cause.message += "; " + wal_error_text(cut.error());
      }
      for (const auto& failed : {flushing_, open_group_}) {
        if (!failed) continue;
        failed->done = true;
        failed->error = error;
      }
      open_group_.reset();
    }
    flushing_.reset();
    flushed_cv_.notify_all();
  }
  if (group->error) return Err(*group->error);
  return {};
}

WalStatus Store::flush() {
  std::unique_lock guard(mu_);
  if (wal_->policy() != FsyncPolicy::Always) return flush_log(*wal_);
  const std::shared_ptr<SyncGroup> last = open_group_ ? open_group_ : flushing_;
  if (!last) return {};
  return await_group(guard, last);
}

bool Store::log_dirty() const {
  std::lock_guard guard(mu_);
  return wal_->dirty();
}

std::string open_error_text(const OpenError& error) {
  switch (error.kind) {
    case OpenError::Kind::Replay: return "the recorded history could not be replayed: " + error.replay.text();
    case OpenError::Kind::Lock: return lock_error_text(error.lock);
    case OpenError::Kind::Wal: return wal_error_text(error.wal);
    case OpenError::Kind::Snapshot: return snapshot_error_text(error.snapshot);
  }
  return {};
}

Result<OpenedDataDir, OpenError> open_data_dir(const std::filesystem::path& dir, std::uint64_t retention,
                                               FsyncPolicy fsync, platform::Env& env) {
  auto locked = lock_data_dir(dir, env);
  if (!locked) return Err(lock_failure(locked.error()));
  DirLock lock = std::move(locked.value());
  auto opened = recover(dir, lock, retention, fsync, env);
  // On failure the lock is still ours (it moves into the Store only at the
  // end): drop the endpoint and give the lock up before the file closes.
  if (!opened) release_data_dir(lock);
  return opened;
}

}  // namespace zelvane::persist
