// The on-disk constants of the write-ahead log and the snapshot, shared by
// the writer and the readers (FORMAT.md describes both layouts). Constants
// only; usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelvane::persist::format {

// --- write-ahead log "zelvane.wal"
inline constexpr std::string_view kLogFileName = "zelvane.wal";
inline constexpr std::string_view kLogMagic{"ZELVWAL\0", 8};  // seven letters and one NUL
inline constexpr std::uint32_t kLogVersion = 1;
inline constexpr std::size_t kLogHeaderSize = 16;   // magic, version, four reserved bytes
inline constexpr std::size_t kFrameHeaderSize = 12; // length (4) and check (8)
inline constexpr std::size_t kFrameCheckSize = 8;
inline constexpr std::uint32_t kMaxPayload = 16777216;  // 0x1000000, itself allowed
inline constexpr std::size_t kReplayBufferSize = 8192;
// Zero bytes from a frame boundary to the end of the file are unused space:
// a writer that waits for the disk on every append reserves the file in
// steps of this size, so that a flush commits no new file length, and trims
// the rest when it closes.
inline constexpr std::uint64_t kLogGrowStep = 1u << 20;
// A cut-off end of the log is kept aside as "<log name>.cut-<offset>".
inline constexpr std::string_view kCutSuffix = ".cut-";

// --- snapshot "zelvane.snapshot"
inline constexpr std::string_view kSnapshotFileName = "zelvane.snapshot";
inline constexpr std::string_view kSnapshotMagic = "ZELVSNAP";
inline constexpr std::uint32_t kSnapshotVersion = 1;
inline constexpr std::size_t kSnapshotTrailerSize = 8;
inline constexpr std::size_t kSnapshotBodyStart = 12;      // after magic and version
inline constexpr std::size_t kSnapshotMinSize = 16;        // below this: not a snapshot
inline constexpr std::size_t kSnapshotFirstReserve = 1024; // cap of the first record reservation

}  // namespace zelvane::persist::format
