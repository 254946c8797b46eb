// Fuzz target for the two readers of on-disk bytes: the write-ahead log's
// replay and the snapshot parser. The first input byte chooses: bit 0 the
// reader (0: the rest is a log file, 1: a snapshot); bit 1 set means the
// checksums are recomputed first (each frame's check, the snapshot's trailer),
// so that mutations reach the record decoders behind them.
//
// Log: the bytes are written to a file in a private temporary directory and
// replayed. The outcome is checked against an independent walk of the frames:
// the same header verdict, the same count of good frames, the same offset at
// which a bad end begins (or a failing frame's offset), and a bad end kept
// aside byte for byte before anything could cut it off; zeros after the last
// frame are reserved space, reported as an unused end and not dropped.
//
// Snapshot: the header and checksum verdicts are checked the same way, and
// every record returned must encode and decode again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blake3.h"
#include "persist/format.h"
#include "persist/snapshot.h"
#include "persist/wal.h"
#include "platform/env.h"
#include "zelvane/journal_codec.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = zelvane::persist::format;
using zelvane::persist::WalError;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// The directory that holds the log under test; made once, removed at exit.
class Scratch {
 public:
  Scratch() {
    std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string templ = base + "/zelvane-fuzz-wal-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) fail("cannot make the scratch directory");
    dir_ = templ;
    log_ = dir_ / fmt::kLogFileName;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }
  const fs::path& log() const { return log_; }

 private:
  fs::path dir_;
  fs::path log_;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void frame_hash(const std::uint8_t* frame, std::uint64_t length, std::uint8_t out[8]) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, frame, 4);
  blake3_hasher_update(&hasher, frame + fmt::kFrameHeaderSize, length);
  blake3_hasher_finalize(&hasher, out, 8);
}

// What the log reader must conclude, worked out from the bytes alone.
struct Expected {
  enum class Kind { NotALog, WrongVersion, Good, Dropped, BadRecord } kind = Kind::Good;
  std::size_t records = 0;
  std::uint64_t offset = 0;  // valid_len, or the failing frame's offset
  bool unused_end = false;   // only zeros from `offset` on: reserved space, not damage
};

bool zeros_from(const std::uint8_t* data, std::size_t size, std::uint64_t at) {
  for (std::uint64_t i = at; i < size; ++i)
    if (data[i] != 0) return false;
  return true;
}

Expected walk_log(const std::uint8_t* data, std::size_t size) {
  Expected e;
  if (size < fmt::kLogHeaderSize || std::memcmp(data, fmt::kLogMagic.data(), 8) != 0) {
    e.kind = Expected::Kind::NotALog;
    return e;
  }
  if (le(data + 8, 4) != fmt::kLogVersion) {
    e.kind = Expected::Kind::WrongVersion;
    return e;
  }
  std::uint64_t at = fmt::kLogHeaderSize;
  for (;;) {
    e.offset = at;
    if (at == size) return e;
    if (zeros_from(data, size, at)) {
      e.unused_end = true;
      return e;
    }
    const std::uint64_t left = size - at;
    if (left < fmt::kFrameHeaderSize) break;
    const std::uint64_t length = le(data + at, 4);
    if (length > fmt::kMaxPayload || length > left - fmt::kFrameHeaderSize) break;
    const std::uint8_t* payload = data + at + fmt::kFrameHeaderSize;
    std::uint8_t hash[8];
    frame_hash(data + at, length, hash);
    if (std::memcmp(hash, data + at + 4, 8) != 0) break;
    if (!zelvane::decode_record(std::span<const std::uint8_t>(payload, length)).ok()) {
      e.kind = Expected::Kind::BadRecord;
      return e;
    }
    ++e.records;
    at += fmt::kFrameHeaderSize + length;
  }
  e.kind = Expected::Kind::Dropped;
  return e;
}

// Rewrites the check of every frame that lies whole within the bytes.
void seal_log(std::uint8_t* data, std::size_t size) {
  std::uint64_t at = fmt::kLogHeaderSize;
  while (at <= size && size - at >= fmt::kFrameHeaderSize) {
    const std::uint64_t length = le(data + at, 4);
    if (length > fmt::kMaxPayload || length > size - at - fmt::kFrameHeaderSize) return;
    frame_hash(data + at, length, data + at + 4);
    at += fmt::kFrameHeaderSize + length;
  }
}

// Rewrites the trailer to match the bytes before it.
void seal_snapshot(std::uint8_t* data, std::size_t size) {
  if (size < fmt::kSnapshotTrailerSize) return;
  const std::size_t body = size - fmt::kSnapshotTrailerSize;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data, body);
  blake3_hasher_finalize(&hasher, data + body, fmt::kSnapshotTrailerSize);
}

void write_log(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot write the log under test");
  if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write the log under test");
  if (std::fclose(f) != 0) fail("cannot write the log under test");
}

std::string read_whole(const fs::path& path) {
  auto bytes = zelvane::platform::read_file(zelvane::platform::Env::system(), path);
  if (!bytes.ok()) fail("cannot read a kept-aside file");
  return std::move(bytes.value());
}

void fuzz_log(const std::uint8_t* data, std::size_t size) {
  auto& env = zelvane::platform::Env::system();
  const fs::path& log = scratch().log();
  write_log(log, data, size);
  const Expected want = walk_log(data, size);

  auto replay = zelvane::persist::replay_log(env, log);
  if (!replay.ok()) {
    const WalError& err = replay.error();
    check(!zelvane::persist::wal_error_text(err).empty(), "an error without text");
    switch (err.kind) {
      case WalError::Kind::NotALog:
        check(want.kind == Expected::Kind::NotALog, "NotALog on a good header");
        break;
      case WalError::Kind::WrongVersion:
        check(want.kind == Expected::Kind::WrongVersion, "WrongVersion on a version-1 header");
        check(err.version == le(data + 8, 4), "WrongVersion names another version");
        break;
      case WalError::Kind::BadRecord:
        check(want.kind == Expected::Kind::BadRecord, "BadRecord where every checked frame decodes");
        check(err.offset == want.offset, "BadRecord at the wrong offset");
        break;
      case WalError::Kind::Damaged:
        // A frame that fails its check with whole frames after it: where the walk stops and drops the rest.
        check(want.kind == Expected::Kind::Dropped, "Damaged where no frame fails its check");
        break;
      case WalError::Kind::Io:
        fail("an I/O error on a readable file");
    }
  } else {
    const auto& r = replay.value();
    check(want.kind == Expected::Kind::Good || want.kind == Expected::Kind::Dropped, "replay accepted a bad file");
    check(r.valid_len <= size, "valid_len past the end of the file");
    check(r.valid_len == want.offset, "valid_len differs from the frame walk");
    check(r.records.size() == want.records, "record count differs from the frame walk");
    check(r.discarded.has_value() == (want.kind == Expected::Kind::Dropped), "discarded disagrees with the walk");
    check(r.unused_end == want.unused_end, "unused_end disagrees with the walk");
    check(r.discarded.has_value() == (r.valid_len < size && !r.unused_end),
          "discarded without a dropped end, or the reverse");
    check(r.kept_aside.has_value() == r.discarded.has_value(), "a dropped end not kept aside");
    if (r.kept_aside) {
      const std::string kept = read_whole(*r.kept_aside);
      check(kept == std::string_view(reinterpret_cast<const char*>(data) + r.valid_len, size - r.valid_len),
            "the kept-aside bytes differ from the dropped end");
    }
    for (const auto& record : r.records) {
      auto again = zelvane::decode_record(zelvane::encode_record(record));
      check(again.ok(), "a replayed record does not survive encode and decode");
    }
  }
  // Replay never changes the log; only the log and what was kept aside exist.
  std::error_code ec;
  check(fs::file_size(log, ec) == size && !ec, "replay changed the log");
  for (const auto& entry : fs::directory_iterator(scratch().dir())) {
    if (entry.path() == log) continue;
    check(replay.ok() && replay.value().kept_aside && entry.path() == *replay.value().kept_aside,
          "replay left a stray file");
    fs::remove(entry.path());
  }
}

void fuzz_snapshot(const std::uint8_t* data, std::size_t size) {
  using zelvane::persist::SnapshotError;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = zelvane::persist::parse_snapshot(bytes, "fuzz/zelvane.snapshot");
  const bool magic = size >= fmt::kSnapshotMinSize && bytes.substr(0, 8) == fmt::kSnapshotMagic;
  if (!parsed.ok()) {
    const SnapshotError& err = parsed.error();
    check(!zelvane::persist::snapshot_error_text(err).empty(), "an error without text");
    check((err.kind == SnapshotError::Kind::NotASnapshot) == !magic, "NotASnapshot disagrees with the magic");
    if (err.kind == SnapshotError::Kind::WrongVersion)
      check(le(data + 8, 4) != fmt::kSnapshotVersion, "WrongVersion on version 1");
    check(err.kind != SnapshotError::Kind::Io, "an I/O error from bytes in memory");
    return;
  }
  check(magic && le(data + 8, 4) == fmt::kSnapshotVersion, "a snapshot accepted without its header");
  // Each record costs at least its 4-byte length; each branch at least 12 bytes.
  const std::size_t body = size - fmt::kSnapshotTrailerSize - fmt::kSnapshotBodyStart;
  check(parsed.value().records.size() * 4 <= body, "more records than the body can hold");
  check(parsed.value().branches.size() * 12 <= body, "more branches than the body can hold");
  for (const auto& record : parsed.value().records) {
    auto again = zelvane::decode_record(zelvane::encode_record(record));
    check(again.ok(), "a snapshot record does not survive encode and decode");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool snapshot = (data[0] & 1) != 0;
  const bool sealed = (data[0] & 2) != 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (sealed) {
    if (snapshot)
      seal_snapshot(bytes.data(), bytes.size());
    else
      seal_log(bytes.data(), bytes.size());
  }
  if (snapshot)
    fuzz_snapshot(bytes.data(), bytes.size());
  else
    fuzz_log(bytes.data(), bytes.size());
  return 0;
}
