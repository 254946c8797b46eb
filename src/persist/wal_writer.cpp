// The log's writer: creating it, framing and appending records, cutting a
// failed write back off, closing.

#include "persist/wal_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "persist/format.h"
#include "platform/replace_file.h"
#include "zelvane/journal_codec.h"

namespace zelvane::persist {

namespace fmt = format;
using platform::File;
using platform::OsError;

namespace {

// Refusal of every write after an unrepaired failure.
constexpr const char* kBrokenText =
    "an earlier failed write could not be cut back off the log; no further changes are accepted";

// Creates the log with its header in a temporary file renamed into place, so
// that no failure or kill leaves a log without its header behind.
WalStatus create_log(platform::Env& env, const std::filesystem::path& path) {
  char header[fmt::kLogHeaderSize] = {};
  std::memcpy(header, fmt::kLogMagic.data(), 8);
  put_le32(header + 8, fmt::kLogVersion);
  platform::ReplaceOptions options;
  options.mode = 0600;
  options.keep_existing_mode = false;
  options.follow_links = false;
  options.temp_path = log_name(path) + ".tmp";
  auto created = platform::replace_file(env, path, std::string_view(header, sizeof header), options);
  if (created) return {};
  (void)env.remove_file(*options.temp_path);
  const platform::ReplaceError& e = created.error();
  switch (e.step) {
    case platform::ReplaceStep::Write:
      return Err(WalError::io("cannot write the header of " + log_name(path), e.cause));
    case platform::ReplaceStep::Flush:
    case platform::ReplaceStep::Install:
      return Err(WalError::io("cannot flush the header of " + log_name(path), e.cause));
    case platform::ReplaceStep::Create:
      break;
  }
  return Err(WalError::io("cannot open " + log_name(path), e.cause));
}

}  // namespace

Wal::Wal(platform::Env& env, std::filesystem::path path, std::unique_ptr<File> file, FsyncPolicy policy,
         std::uint64_t end)
    : env_(env), path_(std::move(path)), file_(std::move(file)), policy_(policy), end_(end), allocated_(end),
      last_flush_(env.monotonic_now()) {}

Wal::~Wal() { close_log(*this); }

WalResult<std::unique_ptr<Wal>> open_log(platform::Env& env, const std::filesystem::path& path, FsyncPolicy policy) {
  auto opened = env.open_file(path, platform::kRead | platform::kWrite);
  if (!opened && opened.error().not_found()) {
    ZELVANE_TRY(create_log(env, path));
    opened = env.open_file(path, platform::kRead | platform::kWrite);
  }
  if (!opened) return Err(WalError::io("cannot open " + log_name(path), opened.error()));
  std::unique_ptr<File> file = std::move(opened.value());
  ZELVANE_TRY(check_log_header(*file, path));
  auto end = file->seek_to_end();
  if (!end) return Err(WalError::io("cannot seek to the end of " + log_name(path), end.error()));
  return std::unique_ptr<Wal>(new Wal(env, path, std::move(file), policy, end.value()));
}

// Cuts the file back to `length` (the start of a frame that failed) and puts
// the position there; on failure the Wal is broken for good.
WalStatus cut_back(Wal& wal, std::uint64_t length) {
  auto cut = wal.file_->truncate(length);
  if (cut) {
    wal.allocated_ = length;
    auto sought = wal.file_->seek(length);
    if (sought) {
      wal.end_ = length;
      return {};
    }
    wal.broken_ = true;
    return Err(WalError::io("cannot truncate " + log_name(wal.path_), sought.error()));
  }
  wal.broken_ = true;
  return Err(WalError::io("cannot truncate " + log_name(wal.path_), cut.error()));
}

WalStatus flush_log(Wal& wal) {
  if (!wal.dirty_) return {};
  if (!wal.file_) return Err(WalError::io("cannot flush " + log_name(wal.path_), OsError::from_errno(EBADF)));
  auto synced = wal.file_->sync_data();
  if (!synced) return Err(WalError::io("cannot flush " + log_name(wal.path_), synced.error()));
  wal.dirty_ = false;
  wal.last_flush_ = wal.env_.monotonic_now();
  return {};
}

namespace {

// Appends the frame of `record` (length, check, payload) to `out`.
WalStatus frame_into(const JournalRecord& record, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + fmt::kFrameHeaderSize);
  encode_record_into(record, out);
  const std::size_t length = out.size() - at - fmt::kFrameHeaderSize;
  if (length > fmt::kMaxPayload) {
    out.resize(at);
    return Err(WalError::io("a single change came to " + std::to_string(length) + " bytes, over the " +
                                std::to_string(fmt::kMaxPayload) + "-byte limit",
                            OsError{EINVAL, "record too large"}));
  }
  put_le32(reinterpret_cast<char*>(out.data() + at), static_cast<std::uint32_t>(length));
  const auto check = frame_check(static_cast<std::uint32_t>(length),
                                 std::span<const std::uint8_t>(out.data() + at + fmt::kFrameHeaderSize, length));
  std::copy(check.begin(), check.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
  return {};
}

}  // namespace

WalResult<std::uint64_t> write_frames(Wal& wal, std::span<const JournalRecord> records) {
  const std::string append_context = "cannot append to " + log_name(wal.path_);
  if (wal.broken_) return Err(WalError::io(append_context, OsError::with_text(kBrokenText)));
  if (!wal.file_) return Err(WalError::io(append_context, OsError::from_errno(EBADF)));

  std::vector<std::uint8_t> frames;
  for (const JournalRecord& record : records) ZELVANE_TRY(frame_into(record, frames));

  const std::uint64_t start = wal.end_;
  if (wal.policy_ == FsyncPolicy::Always && start + frames.size() > wal.allocated_) {
    // Reserve the next step; a refusal (no support, no space) leaves the log
    // growing frame by frame, and the write below reports a full disk.
    const std::uint64_t want = std::max<std::uint64_t>(start + frames.size(), wal.allocated_ + fmt::kLogGrowStep);
    if (wal.file_->allocate(wal.allocated_, want - wal.allocated_)) wal.allocated_ = want;
  }
  auto wrote = wal.file_->write_all(std::string_view(reinterpret_cast<const char*>(frames.data()), frames.size()));
  if (!wrote) {
    // Some prefix may have reached the file: cut it off so that the next
    // frame does not land behind torn bytes.
    auto cut = cut_back(wal, start);
    if (!cut) return Err(WalError::io(append_context, OsError::with_text(wrote.error().message + "; " +
                                                                         wal_error_text(cut.error()))));
    return Err(WalError::io(append_context, wrote.error()));
  }
  wal.end_ = start + frames.size();
  wal.allocated_ = std::max(wal.allocated_, wal.end_);
  wal.appended_ += records.size();
  if (!records.empty()) wal.dirty_ = true;
  return wal.end_;
}

WalStatus append_frame(Wal& wal, const JournalRecord& record) {
  const std::uint64_t start = wal.end_;
  ZELVANE_TRY(write_frames(wal, std::span<const JournalRecord>(&record, 1)));

  bool flush_now = wal.policy_ == FsyncPolicy::Always;
  if (wal.policy_ == FsyncPolicy::Interval &&
      wal.env_.monotonic_now() - wal.last_flush_ >= std::chrono::seconds(1))
    flush_now = true;
  if (!flush_now) return {};

  auto flushed = flush_log(wal);
  if (!flushed && wal.policy_ == FsyncPolicy::Always) {
    // The change is reported as failed: its frame must not come back after a
    // restart.
    auto cut = drop_frames(wal, start, 1);
    if (!cut) {
      WalError e = flushed.error();
      e.cause.message += "; " + wal_error_text(cut.error());
      return Err(std::move(e));
    }
    return flushed;
  }
  // Under Interval the frame is written and acknowledged; the failed flush
  // leaves `dirty` set and is retried by the next one.
  return {};
}

WalStatus sync_written(Wal& wal) {
  if (!wal.file_) return Err(WalError::io("cannot flush " + log_name(wal.path_), OsError::from_errno(EBADF)));
  auto synced = wal.file_->sync_data();
  if (!synced) return Err(WalError::io("cannot flush " + log_name(wal.path_), synced.error()));
  return {};
}

void mark_synced(Wal& wal, std::uint64_t end) {
  if (wal.end_ == end) wal.dirty_ = false;
  wal.last_flush_ = wal.env_.monotonic_now();
}

WalStatus drop_frames(Wal& wal, std::uint64_t length, std::uint64_t frames) {
  wal.appended_ -= std::min(frames, wal.appended_);
  ZELVANE_TRY(cut_back(wal, length));
  wal.dirty_ = false;
  return {};
}

void close_log(Wal& wal) {
  if (!wal.file_) return;
  (void)flush_log(wal);
  if (wal.allocated_ > wal.end_ && !wal.broken_) (void)wal.file_->truncate(wal.end_);
  (void)wal.file_->close();
  wal.file_.reset();
}

}  // namespace zelvane::persist
