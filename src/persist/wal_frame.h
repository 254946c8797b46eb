// What the write-ahead log's writer, replay and repair share: the log's
// error type and its texts, the frame check, the header check and the
// little-endian helpers of the frame layout (FORMAT.md). Pure functions;
// usable from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/env.h"
#include "zelvane/journal_decode_error.h"
#include "zelvane/result.h"

namespace zelvane::persist {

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

// Checks the 16-byte header of an existing log.
WalStatus check_log_header(platform::File& file, const std::filesystem::path& path);

// The first 8 bytes of BLAKE3(length as 4 little-endian bytes, payload).
std::array<std::uint8_t, 8> frame_check(std::uint32_t length, std::span<const std::uint8_t> payload);

// The log's path as its error texts show it.
inline std::string log_name(const std::filesystem::path& path) { return path.string(); }

inline void put_le32(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

inline std::uint32_t get_le32(const char* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// Zeros from a frame boundary on are space a writer reserved, never a frame.
inline bool all_zero(std::span<const char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace zelvane::persist
