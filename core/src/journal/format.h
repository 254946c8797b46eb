// Constants of the journal record's binary payload, shared by the encoder and
// the decoder (FORMAT.md beside this file describes the format). Constant data
// only: safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvane::journal_format {

// Record tags: the first byte of every payload.
inline constexpr std::uint8_t kTagCommit = 1;
inline constexpr std::uint8_t kTagBranchCreated = 2;
inline constexpr std::uint8_t kTagBranchDiscarded = 3;
inline constexpr std::uint8_t kTagHeadMoved = 4;

// Operation tags, inside a commit record.
inline constexpr std::uint8_t kOpPut = 1;
inline constexpr std::uint8_t kOpDelete = 2;
inline constexpr std::uint8_t kOpEvict = 3;

// Presence bytes of optional fields (message, embedding, ttl_commits).
inline constexpr std::uint8_t kAbsent = 0;
inline constexpr std::uint8_t kPresent = 1;

// Every NaN is written with these bits; other floats keep their exact bits.
inline constexpr std::uint32_t kCanonicalNan = 0x7FC00000u;

// Widths of the fixed-size fields.
inline constexpr std::size_t kU32Bytes = 4;
inline constexpr std::size_t kU64Bytes = 8;
inline constexpr std::size_t kIdBytes = 32;

// The decoder preallocates at most this many list items ahead of the data;
// lists grow beyond that only as their items actually decode.
inline constexpr std::uint64_t kMaxOpsAhead = 1024;
inline constexpr std::uint64_t kMaxEmbeddingAhead = 4096;

// The words that name a bad tag or presence byte in a decode error.
inline constexpr const char* kWhatRecord = "record";
inline constexpr const char* kWhatOperation = "operation";
inline constexpr const char* kWhatEmbedding = "embedding presence";
inline constexpr const char* kWhatOptionalString = "optional string presence";
inline constexpr const char* kWhatOptionalNumber = "optional number presence";

}  // namespace zelvane::journal_format
