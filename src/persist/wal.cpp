// The write-ahead log: framing, appending with repair, replay, truncation.

#include "persist/wal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/shell_quote.h"
#include "blake3.h"
#include "persist/format.h"
#include "platform/replace_file.h"
#include "zelvane/journal_codec.h"

namespace zelvane::persist {

namespace fmt = format;
using platform::File;
using platform::OsError;

namespace {

std::string show(const std::filesystem::path& path) { return path.string(); }

void put_u32(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint32_t get_u32(const char* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// Refusal of every write after an unrepaired failure.
constexpr const char* kBrokenText =
    "an earlier failed write could not be cut back off the log; no further changes are accepted";

// True when the file at `copy` holds exactly the bytes of `source` from
// `from` to its end.
bool holds_same_end(platform::Env& env, const std::filesystem::path& copy, File& source, std::uint64_t from) {
  auto opened = env.open_file(copy, platform::kRead);
  if (!opened) return false;
  File& kept = *opened.value();
  std::vector<char> a(64 * 1024), b(64 * 1024);
  for (std::uint64_t at = from, k = 0;;) {
    auto got = source.read_at(at, a);
    auto had = kept.read_at(k, b);
    if (!got || !had || got.value() != had.value()) return false;
    if (got.value() == 0) return true;
    if (std::memcmp(a.data(), b.data(), got.value()) != 0) return false;
    at += got.value();
    k += got.value();
  }
}

// Copies [from, end of file) of `path` to a new file "<path>.cut-<from>" and
// forces it to disk. A copy of the same bytes already there is the copy (a
// retried open keeps one copy per cut); a different file under that name is
// left alone and ".1", ".2", ... appended. A copy that fails is removed.
WalResult<std::filesystem::path> keep_aside(platform::Env& env, File& source, const std::filesystem::path& path,
                                            std::uint64_t from) {
  const std::string context = "cannot keep aside the cut-off end of " + show(path);
  const std::string base = show(path) + std::string(fmt::kCutSuffix) + std::to_string(from);
  std::filesystem::path target = base;
  std::unique_ptr<File> out;
  for (int n = 0;; ++n) {
    target = n == 0 ? base : base + "." + std::to_string(n);
    auto opened = env.open_file(target, platform::kWrite | platform::kCreate | platform::kExclusive, 0600);
    if (opened) {
      out = std::move(opened.value());
      break;
    }
    if (opened.error().code == EEXIST && holds_same_end(env, target, source, from)) return target;
    if (opened.error().code != EEXIST || n >= 1000) return Err(WalError::io(context, opened.error()));
  }
  auto fail = [&](const std::string& what, const OsError& cause) -> WalResult<std::filesystem::path> {
    out.reset();
    (void)env.remove_file(target);  // no partial copy stays behind
    return Err(WalError::io(what, cause));
  };
  std::vector<char> buffer(64 * 1024);
  std::uint64_t at = from;
  for (;;) {
    auto got = source.read_at(at, buffer);
    if (!got) return fail("cannot read " + show(path), got.error());
    if (got.value() == 0) break;
    auto wrote = out->write_all(std::string_view(buffer.data(), got.value()));
    if (!wrote) return fail(context, wrote.error());
    at += got.value();
  }
  auto synced = out->sync();
  if (!synced) return fail(context, synced.error());
  auto closed = out->close();
  if (!closed) return fail(context, closed.error());
  auto parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  auto dir = env.sync_dir(parent);
  if (!dir) return Err(WalError::io(context, dir.error()));
  return target;
}

// Creates the log with its header in a temporary file renamed into place, so
// that no failure or kill leaves a log without its header behind.
WalStatus create_log(platform::Env& env, const std::filesystem::path& path) {
  char header[fmt::kLogHeaderSize] = {};
  std::memcpy(header, fmt::kLogMagic.data(), 8);
  put_u32(header + 8, fmt::kLogVersion);
  platform::ReplaceOptions options;
  options.mode = 0600;
  options.keep_existing_mode = false;
  options.follow_links = false;
  options.temp_path = show(path) + ".tmp";
  auto created = platform::replace_file(env, path, std::string_view(header, sizeof header), options);
  if (created) return {};
  (void)env.remove_file(*options.temp_path);
  const platform::ReplaceError& e = created.error();
  switch (e.step) {
    case platform::ReplaceStep::Write:
      return Err(WalError::io("cannot write the header of " + show(path), e.cause));
    case platform::ReplaceStep::Flush:
    case platform::ReplaceStep::Install:
      return Err(WalError::io("cannot flush the header of " + show(path), e.cause));
    case platform::ReplaceStep::Create:
      break;
  }
  return Err(WalError::io("cannot open " + show(path), e.cause));
}

bool all_zero(std::span<const char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Reads `reader` to the end of its file: true when every byte is zero.
platform::OsResult<bool> zeros_to_end(BufferedReader& reader) {
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    auto got = read_up_to(reader, chunk);
    if (!got) return Err(got.error());
    if (got.value() == 0) return true;
    if (!all_zero(std::span<const char>(chunk.data(), got.value()))) return false;
  }
}

// Reads up to buffer.size() bytes at `offset`, fewer only at the end of
// the file.
platform::OsResult<size_t> read_fully_at(File& file, std::uint64_t offset, std::span<char> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    auto got = file.read_at(offset + done, buffer.subspan(done));
    if (!got) return Err(got.error());
    if (got.value() == 0) break;
    done += got.value();
  }
  return done;
}

// Whether a whole frame that reads and checks starts at `at`; its length
// when it does.
platform::OsResult<std::optional<std::uint32_t>> whole_frame_at(File& file, std::uint64_t at, std::uint64_t size,
                                                               std::vector<std::uint8_t>& payload) {
  using Found = std::optional<std::uint32_t>;
  if (size < at || size - at < fmt::kFrameHeaderSize) return Found();
  char head[fmt::kFrameHeaderSize];
  auto got = read_fully_at(file, at, head);
  if (!got) return Err(got.error());
  if (got.value() < fmt::kFrameHeaderSize) return Found();
  const std::uint32_t length = get_u32(head);
  if (length > fmt::kMaxPayload || size - at - fmt::kFrameHeaderSize < length) return Found();
  payload.resize(length);
  auto body = read_fully_at(file, at + fmt::kFrameHeaderSize,
                            std::span<char>(reinterpret_cast<char*>(payload.data()), payload.size()));
  if (!body) return Err(body.error());
  if (body.value() < length) return Found();
  const auto check = frame_check(length, payload);
  if (std::memcmp(check.data(), head + 4, fmt::kFrameCheckSize) != 0) return Found();
  return Found(length);
}

struct FramesAfter {
  std::uint64_t first = 0;  // offset of the first whole frame
  std::uint64_t count = 0;  // whole frames from there, one after another
};

// Looks past a bad frame at `bad` for whole frames. A torn write leaves
// nothing whole behind it (zeros of reserved space never check), so a frame
// that reads and checks there means the log was damaged in the middle. The
// frame after the bad one is tried first where its length field points;
// when that field was hit, every later offset is tried.
platform::OsResult<std::optional<FramesAfter>> whole_frames_after(File& file, std::uint64_t bad,
                                                                 std::optional<std::uint32_t> bad_length) {
  auto size = file.size();
  if (!size) return Err(size.error());
  std::vector<std::uint8_t> payload;
  std::optional<std::uint64_t> first;
  if (bad_length) {
    const std::uint64_t next = bad + fmt::kFrameHeaderSize + *bad_length;
    auto found = whole_frame_at(file, next, size.value(), payload);
    if (!found) return Err(found.error());
    if (found.value()) first = next;
  }
  // Every later offset, through a window; a frame whose payload lies in the
  // window is checked there.
  std::vector<char> window(1 << 20);
  for (std::uint64_t base = bad + 1; !first && base + fmt::kFrameHeaderSize <= size.value();
       base += window.size() - (fmt::kFrameHeaderSize - 1)) {
    auto got = read_fully_at(file, base, window);
    if (!got) return Err(got.error());
    const size_t n = got.value();
    for (size_t i = 0; !first && i + fmt::kFrameHeaderSize <= n; ++i) {
      const char* head = window.data() + i;
      const std::uint64_t at = base + i;
      const std::uint32_t length = get_u32(head);
      if (length > fmt::kMaxPayload || size.value() - at - fmt::kFrameHeaderSize < length) continue;
      if (all_zero(std::span<const char>(head, fmt::kFrameHeaderSize))) continue;  // reserved space
      if (i + fmt::kFrameHeaderSize + length <= n) {
        const auto* body = reinterpret_cast<const std::uint8_t*>(head + fmt::kFrameHeaderSize);
        const auto check = frame_check(length, std::span<const std::uint8_t>(body, length));
        if (std::memcmp(check.data(), head + 4, fmt::kFrameCheckSize) == 0) first = at;
        continue;
      }
      auto found = whole_frame_at(file, at, size.value(), payload);
      if (!found) return Err(found.error());
      if (found.value()) first = at;
    }
    if (n < window.size()) break;
  }
  if (!first) return std::optional<FramesAfter>();
  FramesAfter out{*first, 0};
  for (std::uint64_t at = *first;;) {
    auto found = whole_frame_at(file, at, size.value(), payload);
    if (!found) return Err(found.error());
    if (!found.value()) break;
    ++out.count;
    at += fmt::kFrameHeaderSize + *found.value();
  }
  return std::optional<FramesAfter>(out);
}

}  // namespace

WalError WalError::io(std::string context, OsError cause) {
  WalError e;
  e.kind = Kind::Io;
  e.context = std::move(context);
  e.cause = std::move(cause);
  return e;
}

std::string wal_error_text(const WalError& e) {
  switch (e.kind) {
    case WalError::Kind::Io:
      return e.context + ": " + e.cause.message;
    case WalError::Kind::NotALog:
      return show(e.path) + " is not a Zelvane write-ahead log (wrong magic bytes)";
    case WalError::Kind::WrongVersion:
      return show(e.path) + " is a Zelvane write-ahead log of format version " + std::to_string(e.version) +
             "; this build reads version " + std::to_string(fmt::kLogVersion);
    case WalError::Kind::BadRecord:
      return "the record at offset " + std::to_string(e.offset) +
             " is not a valid change: " + journal_decode_error_text(e.decode);
    case WalError::Kind::Damaged:
      return show(e.path) + " is damaged: " + e.context + ", and " + std::to_string(e.frames_after) +
             " whole record(s) follow from offset " + std::to_string(e.next_offset) +
             ", so this is not an incomplete final record and nothing was cut or added. Keep a copy of the log; "
             "to go on with the changes before the damage, cut it at offset " + std::to_string(e.offset) +
             " (`truncate -s " + std::to_string(e.offset) + " " + shell_quoted(show(e.path)) +
             "`), which gives up the " + std::to_string(e.frames_after) + " later record(s).";
  }
  return {};
}

std::array<std::uint8_t, 8> frame_check(std::uint32_t length, std::span<const std::uint8_t> payload) {
  char len[4];
  put_u32(len, length);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, len, 4);
  blake3_hasher_update(&hasher, payload.data(), payload.size());
  std::array<std::uint8_t, 8> out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// --- Wal ----------------------------------------------------------------------

Wal::Wal(platform::Env& env, std::filesystem::path path, std::unique_ptr<File> file, FsyncPolicy policy,
         std::uint64_t end)
    : env_(env), path_(std::move(path)), file_(std::move(file)), policy_(policy), end_(end), allocated_(end),
      last_flush_(env.monotonic_now()) {}

Wal::~Wal() { close_log(*this); }

WalStatus check_log_header(File& file, const std::filesystem::path& path) {
  auto sought = file.seek(0);
  if (!sought) return Err(WalError::io("cannot seek in " + show(path), sought.error()));
  char header[fmt::kLogHeaderSize];
  auto got = platform::read_fully(file, header);
  if (!got) return Err(WalError::io("cannot read the header of " + show(path), got.error()));
  if (got.value() < fmt::kLogHeaderSize || std::string_view(header, 8) != fmt::kLogMagic) {
    WalError e;
    e.kind = WalError::Kind::NotALog;
    e.path = path;
    return Err(std::move(e));
  }
  const std::uint32_t version = get_u32(header + 8);
  if (version != fmt::kLogVersion) {
    WalError e;
    e.kind = WalError::Kind::WrongVersion;
    e.path = path;
    e.version = version;
    return Err(std::move(e));
  }
  return {};
}

WalResult<std::unique_ptr<Wal>> open_log(platform::Env& env, const std::filesystem::path& path, FsyncPolicy policy) {
  auto opened = env.open_file(path, platform::kRead | platform::kWrite);
  if (!opened && opened.error().not_found()) {
    ZELVANE_TRY(create_log(env, path));
    opened = env.open_file(path, platform::kRead | platform::kWrite);
  }
  if (!opened) return Err(WalError::io("cannot open " + show(path), opened.error()));
  std::unique_ptr<File> file = std::move(opened.value());
  ZELVANE_TRY(check_log_header(*file, path));
  auto end = file->seek_to_end();
  if (!end) return Err(WalError::io("cannot seek to the end of " + show(path), end.error()));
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
    return Err(WalError::io("cannot truncate " + show(wal.path_), sought.error()));
  }
  wal.broken_ = true;
  return Err(WalError::io("cannot truncate " + show(wal.path_), cut.error()));
}

WalStatus flush_log(Wal& wal) {
  if (!wal.dirty_) return {};
  if (!wal.file_) return Err(WalError::io("cannot flush " + show(wal.path_), OsError::from_errno(EBADF)));
  auto synced = wal.file_->sync_data();
  if (!synced) return Err(WalError::io("cannot flush " + show(wal.path_), synced.error()));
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
  put_u32(reinterpret_cast<char*>(out.data() + at), static_cast<std::uint32_t>(length));
  const auto check = frame_check(static_cast<std::uint32_t>(length),
                                 std::span<const std::uint8_t>(out.data() + at + fmt::kFrameHeaderSize, length));
  std::copy(check.begin(), check.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
  return {};
}

}  // namespace

WalResult<std::uint64_t> write_frames(Wal& wal, std::span<const JournalRecord> records) {
  const std::string append_context = "cannot append to " + show(wal.path_);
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
  if (!wal.file_) return Err(WalError::io("cannot flush " + show(wal.path_), OsError::from_errno(EBADF)));
  auto synced = wal.file_->sync_data();
  if (!synced) return Err(WalError::io("cannot flush " + show(wal.path_), synced.error()));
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

// --- replay -------------------------------------------------------------------

BufferedReader::BufferedReader(File& file) : file_(file), buffer_(fmt::kReplayBufferSize) {}

platform::OsResult<std::size_t> read_up_to(BufferedReader& r, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    if (r.pos_ < r.len_) {
      const std::size_t n = std::min(r.len_ - r.pos_, buffer.size() - done);
      std::memcpy(buffer.data() + done, r.buffer_.data() + r.pos_, n);
      r.pos_ += n;
      done += n;
      continue;
    }
    const std::size_t want = buffer.size() - done;
    if (want >= r.buffer_.size()) {  // large request, empty buffer: straight to the file
      auto got = r.file_.read(buffer.subspan(done));  // File::read retries EINTR
      if (!got) return Err(got.error());
      if (got.value() == 0) break;
      done += got.value();
      continue;
    }
    auto got = r.file_.read(r.buffer_);
    if (!got) return Err(got.error());
    if (got.value() == 0) break;
    r.pos_ = 0;
    r.len_ = got.value();
  }
  return done;
}

WalResult<LogReplay> replay_log(platform::Env& env, const std::filesystem::path& path) {
  std::vector<JournalRecord> records;
  auto replayed = replay_log(env, path, [&](JournalRecord&& record) {
    records.push_back(std::move(record));
    return true;
  });
  if (replayed) replayed.value().records = std::move(records);
  return replayed;
}

WalResult<LogReplay> replay_log(platform::Env& env, const std::filesystem::path& path, const RecordVisitor& visit) {
  auto opened = env.open_file(path, platform::kRead);
  if (!opened) {
    if (opened.error().not_found()) return LogReplay{};
    return Err(WalError::io("cannot open " + show(path), opened.error()));
  }
  File& file = *opened.value();
  ZELVANE_TRY(check_log_header(file, path));

  BufferedReader reader(file);
  LogReplay out;
  std::optional<std::uint32_t> bad_length;  // the length field of the frame being read
  std::vector<std::uint8_t> payload;  // reused: one frame at a time
  std::uint64_t offset = fmt::kLogHeaderSize;
  for (;;) {
    bad_length.reset();
    char head[fmt::kFrameHeaderSize];
    auto got = read_up_to(reader, head);
    if (!got) return Err(WalError::io("cannot read " + show(path), got.error()));
    if (got.value() == 0) break;
    if (all_zero(std::span<const char>(head, got.value()))) {
      auto rest = zeros_to_end(reader);
      if (!rest) return Err(WalError::io("cannot read " + show(path), rest.error()));
      if (rest.value()) {
        out.unused_end = true;
        break;
      }
    }
    if (got.value() < fmt::kFrameHeaderSize) {
      out.discarded = "the file ends " + std::to_string(got.value()) + " byte(s) into a record header at offset " +
                      std::to_string(offset);
      break;
    }
    const std::uint32_t length = get_u32(head);
    bad_length = length;
    if (length > fmt::kMaxPayload) {
      out.discarded = "the record at offset " + std::to_string(offset) + " claims " + std::to_string(length) +
                      " bytes, over the " + std::to_string(fmt::kMaxPayload) + "-byte limit";
      break;
    }
    payload.resize(length);
    auto body = read_up_to(reader, std::span<char>(reinterpret_cast<char*>(payload.data()), payload.size()));
    if (!body) return Err(WalError::io("cannot read " + show(path), body.error()));
    if (body.value() < length) {
      out.discarded = "the record at offset " + std::to_string(offset) + " wanted " + std::to_string(length) +
                      " bytes and the file has " + std::to_string(body.value());
      break;
    }
    const auto check = frame_check(length, payload);
    if (std::memcmp(check.data(), head + 4, fmt::kFrameCheckSize) != 0) {
      out.discarded = "the record at offset " + std::to_string(offset) + " does not match its checksum";
      break;
    }
    auto record = decode_record(std::span<const std::uint8_t>(payload));
    if (!record) {
      WalError e;
      e.kind = WalError::Kind::BadRecord;
      e.offset = offset;
      e.decode = record.error();
      return Err(std::move(e));
    }
    offset += fmt::kFrameHeaderSize + length;
    if (!visit(std::move(record.value()))) {
      out.valid_len = offset;
      return out;
    }
  }
  out.valid_len = offset;
  if (out.discarded) {
    auto after = whole_frames_after(file, offset, bad_length);
    if (!after) return Err(WalError::io("cannot read " + show(path), after.error()));
    if (after.value()) {
      WalError e;
      e.kind = WalError::Kind::Damaged;
      e.path = path;
      e.offset = offset;
      e.context = std::move(*out.discarded);
      e.next_offset = after.value()->first;
      e.frames_after = after.value()->count;
      return Err(std::move(e));
    }
    auto kept = keep_aside(env, file, path, offset);
    if (!kept) return Err(std::move(kept.error()));
    out.kept_aside = std::move(kept.value());
  }
  return out;
}

WalStatus truncate_log(platform::Env& env, const std::filesystem::path& path, std::uint64_t length) {
  auto opened = env.open_file(path, platform::kWrite);
  if (!opened) return Err(WalError::io("cannot open " + show(path) + " to truncate it", opened.error()));
  File& file = *opened.value();
  auto cut = file.truncate(length);
  if (!cut) return Err(WalError::io("cannot truncate " + show(path), cut.error()));
  auto synced = file.sync();
  if (!synced) return Err(WalError::io("cannot flush the truncation of " + show(path), synced.error()));
  (void)file.close();
  return {};
}

}  // namespace zelvane::persist
