// Commit ids: the BLAKE3 hash of a commit's canonical bytes, and their text form.

#include "zelvane/commit_id.h"

#include <blake3.h>

#include "op_bytes.h"
#include "zelvane/store_error.h"

namespace zelvane {
namespace {

constexpr char kDomain[] = "zelvane.commit.v1";  // hashed with its terminating zero byte
constexpr char kHexDigits[] = "0123456789abcdef";

struct HashOut {
  blake3_hasher hasher;
  void write(const void* p, size_t n) { blake3_hasher_update(&hasher, p, n); }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CommitId commit_id(std::span<const CommitId> parents, const std::optional<std::string>& message,
                   std::span<const Operation> ops) {
  HashOut out;
  blake3_hasher_init(&out.hasher);
  out.write(kDomain, sizeof kDomain);
  op_bytes::put_u64(out, parents.size());
  for (const CommitId& p : parents) out.write(p.bytes.data(), p.bytes.size());
  op_bytes::put_optional_text(out, message);
  op_bytes::put_u64(out, ops.size());
  for (const Operation& op : ops) op_bytes::put_operation(out, op);
  CommitId id;
  blake3_hasher_finalize(&out.hasher, id.bytes.data(), id.bytes.size());
  return id;
}

std::string commit_id_hex(const CommitId& id) {
  std::string s(64, '0');
  for (size_t i = 0; i < id.bytes.size(); ++i) {
    s[2 * i] = kHexDigits[id.bytes[i] >> 4];
    s[2 * i + 1] = kHexDigits[id.bytes[i] & 0xF];
  }
  return s;
}

Result<CommitId, StoreError> parse_commit_id(std::string_view text) {
  CommitId id;
  if (text.size() != 64) return Err(StoreError(StoreError::InvalidCommitId{std::string(text)}));
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return Err(StoreError(StoreError::InvalidCommitId{std::string(text)}));
    id.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return id;
}

}  // namespace zelvane
