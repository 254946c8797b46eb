// CommitId: the 32-byte content address of a commit (a BLAKE3 hash of its
// parents, message and operations), its 64-character hexadecimal form and the
// parsing of that form. Plain values and pure functions: any thread may call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zelvane/result.h"

namespace zelvane {

class StoreError;
struct Operation;

// Ordered by its bytes, unsigned, first byte first.
struct CommitId {
  std::array<uint8_t, 32> bytes{};

  friend bool operator==(const CommitId&, const CommitId&) = default;
  friend auto operator<=>(const CommitId&, const CommitId&) = default;
};

// The id of a commit with these parents (first parent first), message and
// operations. Equal content gives equal ids on every branch of every store.
CommitId commit_id(std::span<const CommitId> parents, const std::optional<std::string>& message,
                   std::span<const Operation> ops);

// 64 lowercase hexadecimal characters, high half of each byte first.
std::string commit_id_hex(const CommitId& id);
// The first `digits` (at most 64) of those characters.
std::string commit_id_hex(const CommitId& id, size_t digits);

// Exactly 64 hexadecimal digits (either case); anything else is refused with
// "not a valid commit id: {}" carrying the text unchanged.
Result<CommitId, StoreError> parse_commit_id(std::string_view text);

}  // namespace zelvane
