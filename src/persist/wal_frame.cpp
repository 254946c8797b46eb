// The log's errors, frame check and header check.

#include "persist/wal_frame.h"

#include "base/shell_quote.h"
#include "blake3.h"
#include "persist/format.h"

namespace zelvane::persist {

namespace fmt = format;
using platform::File;
using platform::OsError;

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
      return log_name(e.path) + " is not a Zelvane write-ahead log (wrong magic bytes)";
    case WalError::Kind::WrongVersion:
      return log_name(e.path) + " is a Zelvane write-ahead log of format version " + std::to_string(e.version) +
             "; this build reads version " + std::to_string(fmt::kLogVersion);
    case WalError::Kind::BadRecord:
      return "the record at offset " + std::to_string(e.offset) +
             " is not a valid change: " + journal_decode_error_text(e.decode);
    case WalError::Kind::Damaged:
      return log_name(e.path) + " is damaged: " + e.context + ", and " + std::to_string(e.frames_after) +
             " whole record(s) follow from offset " + std::to_string(e.next_offset) +
             ", so this is not an incomplete final record and nothing was cut or added. Keep a copy of the log; "
             "to go on with the changes before the damage, cut it at offset " + std::to_string(e.offset) +
             " (`truncate -s " + std::to_string(e.offset) + " " + shell_quoted(log_name(e.path)) +
             "`), which gives up the " + std::to_string(e.frames_after) + " later record(s).";
  }
  return {};
}

std::array<std::uint8_t, 8> frame_check(std::uint32_t length, std::span<const std::uint8_t> payload) {
  char len[4];
  put_le32(len, length);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, len, 4);
  blake3_hasher_update(&hasher, payload.data(), payload.size());
  std::array<std::uint8_t, 8> out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

WalStatus check_log_header(File& file, const std::filesystem::path& path) {
  auto sought = file.seek(0);
  if (!sought) return Err(WalError::io("cannot seek in " + log_name(path), sought.error()));
  char header[fmt::kLogHeaderSize];
  auto got = platform::read_fully(file, header);
  if (!got) return Err(WalError::io("cannot read the header of " + log_name(path), got.error()));
  if (got.value() < fmt::kLogHeaderSize || std::string_view(header, 8) != fmt::kLogMagic) {
    WalError e;
    e.kind = WalError::Kind::NotALog;
    e.path = path;
    return Err(std::move(e));
  }
  const std::uint32_t version = get_le32(header + 8);
  if (version != fmt::kLogVersion) {
    WalError e;
    e.kind = WalError::Kind::WrongVersion;
    e.path = path;
    e.version = version;
    return Err(std::move(e));
  }
  return {};
}

}  // namespace zelvane::persist
