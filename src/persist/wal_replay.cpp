// The log's replay: reading frames in order, checking and decoding each,
// and telling a torn end from damage in the middle.

#include "persist/wal_replay.h"

#include <algorithm>
#include <cstring>

#include "persist/format.h"
#include "persist/wal_repair.h"
#include "zelvane/journal_codec.h"

namespace zelvane::persist {

namespace fmt = format;
using platform::File;

namespace {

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

}  // namespace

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
    return Err(WalError::io("cannot open " + log_name(path), opened.error()));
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
    if (!got) return Err(WalError::io("cannot read " + log_name(path), got.error()));
    if (got.value() == 0) break;
    if (all_zero(std::span<const char>(head, got.value()))) {
      auto rest = zeros_to_end(reader);
      if (!rest) return Err(WalError::io("cannot read " + log_name(path), rest.error()));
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
    const std::uint32_t length = get_le32(head);
    bad_length = length;
    if (length > fmt::kMaxPayload) {
      out.discarded = "the record at offset " + std::to_string(offset) + " claims " + std::to_string(length) +
                      " bytes, over the " + std::to_string(fmt::kMaxPayload) + "-byte limit";
      break;
    }
    payload.resize(length);
    auto body = read_up_to(reader, std::span<char>(reinterpret_cast<char*>(payload.data()), payload.size()));
    if (!body) return Err(WalError::io("cannot read " + log_name(path), body.error()));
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
    if (!after) return Err(WalError::io("cannot read " + log_name(path), after.error()));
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

}  // namespace zelvane::persist
