// The snapshot reader: whole-file check, then a bounded walk of the body.

#include "persist/snapshot.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "blake3.h"
#include "persist/format.h"
#include "zelvane/journal_codec.h"
#include "zelvane/utf8.h"

namespace zelvane::persist {

namespace fmt = format;

namespace {

SnapshotError damaged(const std::filesystem::path& path, std::string message) {
  SnapshotError e;
  e.kind = SnapshotError::Kind::Damaged;
  e.path = path;
  e.message = std::move(message);
  return e;
}

std::uint64_t get_le(const char* in, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// Reads the body (the file without its trailer) from offset 12 on. Every read
// checks its bounds before it copies or advances.
class snapshot_cursor {
 public:
  snapshot_cursor(std::string_view body, const std::filesystem::path& path) : body_(body), path_(path) {}

  Result<std::uint32_t, SnapshotError> read_u32() {
    ZELVANE_TRY(need(4));
    auto v = static_cast<std::uint32_t>(get_le(body_.data() + pos_, 4));
    pos_ += 4;
    return v;
  }
  Result<std::uint64_t, SnapshotError> read_u64() {
    ZELVANE_TRY(need(8));
    auto v = get_le(body_.data() + pos_, 8);
    pos_ += 8;
    return v;
  }
  Result<std::string_view, SnapshotError> take_bytes(std::uint64_t n) {
    ZELVANE_TRY(need(n));
    auto v = body_.substr(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  Status<SnapshotError> need(std::uint64_t n) {
    if (n > body_.size() - pos_)
      return Err(damaged(path_, "the file ends unexpectedly at offset " + std::to_string(pos_)));
    return {};
  }

  std::string_view body_;
  std::size_t pos_ = fmt::kSnapshotBodyStart;
  const std::filesystem::path& path_;
};

}  // namespace

std::string snapshot_error_text(const SnapshotError& e) {
  switch (e.kind) {
    case SnapshotError::Kind::Io:
      return e.context + ": " + e.cause.message;
    case SnapshotError::Kind::NotASnapshot:
      return e.path.string() + " is not a Zelvane snapshot (wrong magic bytes)";
    case SnapshotError::Kind::WrongVersion:
      return e.path.string() + " is a Zelvane snapshot of format version " + std::to_string(e.version) +
             "; this build reads version " + std::to_string(fmt::kSnapshotVersion);
    case SnapshotError::Kind::Damaged:
      return "the snapshot at " + e.path.string() + " could not be read: " + e.message;
  }
  return {};
}

SnapshotError snapshot_record_error(const std::filesystem::path& path, const JournalDecodeError& error) {
  return damaged(path, "a record in the snapshot could not be read: " + journal_decode_error_text(error));
}

Result<SnapshotContents, SnapshotError> parse_snapshot(std::string_view bytes, const std::filesystem::path& path) {
  if (bytes.size() < fmt::kSnapshotMinSize || bytes.substr(0, 8) != fmt::kSnapshotMagic) {
    SnapshotError e;
    e.kind = SnapshotError::Kind::NotASnapshot;
    e.path = path;
    return Err(std::move(e));
  }
  const auto version = static_cast<std::uint32_t>(get_le(bytes.data() + 8, 4));
  if (version != fmt::kSnapshotVersion) {
    SnapshotError e;
    e.kind = SnapshotError::Kind::WrongVersion;
    e.path = path;
    e.version = version;
    return Err(std::move(e));
  }
  const std::string_view body = bytes.substr(0, bytes.size() - fmt::kSnapshotTrailerSize);
  std::array<std::uint8_t, 8> hash{};
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, body.data(), body.size());
  blake3_hasher_finalize(&hasher, hash.data(), hash.size());
  if (std::memcmp(hash.data(), bytes.data() + body.size(), hash.size()) != 0)
    return Err(damaged(path, "the checksum does not match; the file is incomplete or damaged"));

  snapshot_cursor cursor(body, path);
  SnapshotContents out;
  auto branch_count = cursor.read_u32();
  if (!branch_count) return Err(std::move(branch_count.error()));
  for (std::uint32_t i = 0; i < branch_count.value(); ++i) {
    auto len = cursor.read_u32();
    if (!len) return Err(std::move(len.error()));
    auto name = cursor.take_bytes(len.value());
    if (!name) return Err(std::move(name.error()));
    if (!is_valid_utf8(name.value()))
      return Err(damaged(path, "a branch name in the snapshot is not valid UTF-8"));
    auto number = cursor.read_u64();
    if (!number) return Err(std::move(number.error()));
    out.branches.insert_or_assign(std::string(name.value()), number.value());
  }
  auto record_count = cursor.read_u64();
  if (!record_count) return Err(std::move(record_count.error()));
  out.records.reserve(std::min<std::uint64_t>(record_count.value(), fmt::kSnapshotFirstReserve));
  for (std::uint64_t i = 0; i < record_count.value(); ++i) {
    auto len = cursor.read_u32();
    if (!len) return Err(std::move(len.error()));
    auto payload = cursor.take_bytes(len.value());
    if (!payload) return Err(std::move(payload.error()));
    auto record = decode_record(payload.value());
    if (!record) return Err(snapshot_record_error(path, record.error()));
    out.records.push_back(std::move(record.value()));
  }
  return out;
}

Result<std::optional<SnapshotContents>, SnapshotError> read_snapshot(platform::Env& env,
                                                                      const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / fmt::kSnapshotFileName;
  auto bytes = platform::read_file(env, path);
  if (!bytes) {
    if (bytes.error().not_found()) return std::optional<SnapshotContents>();
    SnapshotError e;
    e.kind = SnapshotError::Kind::Io;
    e.context = "cannot read " + path.string();
    e.cause = bytes.error();
    return Err(std::move(e));
  }
  auto parsed = parse_snapshot(bytes.value(), path);
  if (!parsed) return Err(std::move(parsed.error()));
  return std::optional<SnapshotContents>(std::move(parsed.value()));
}

}  // namespace zelvane::persist
