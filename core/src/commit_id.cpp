// Commit ids: the BLAKE3 hash of a commit's canonical bytes, and their text form.

#include "zelvane/commit_id.h"

#include <blake3.h>

#include <algorithm>
#include <cstring>

#include "op_bytes.h"
#include "zelvane/store_error.h"

namespace zelvane {
namespace {

constexpr char kDomain[] = "zelvane.commit.v1";  // hashed with its terminating zero byte
constexpr char kHexDigits[] = "0123456789abcdef";

// The canonical bytes come in many small pieces (lengths, keys, short values):
// they are gathered here and handed to the hasher a buffer at a time, which
// gives the same digest as handing each piece on by itself.
class HashOut {
 public:
  HashOut() { blake3_hasher_init(&hasher_); }

  void write(const void* p, size_t n) {
    if (used_ + n > sizeof buffer_) {
      flush();
      if (n >= sizeof buffer_) {
        blake3_hasher_update(&hasher_, p, n);
        return;
      }
    }
    std::memcpy(buffer_ + used_, p, n);
    used_ += n;
  }

  CommitId finish() {
    flush();
    CommitId id;
    blake3_hasher_finalize(&hasher_, id.bytes.data(), id.bytes.size());
    return id;
  }

 private:
  void flush() {
    blake3_hasher_update(&hasher_, buffer_, used_);
    used_ = 0;
  }

  blake3_hasher hasher_;
  size_t used_ = 0;
  uint8_t buffer_[2048];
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
  out.write(kDomain, sizeof kDomain);
  op_bytes::put_u64(out, parents.size());
  for (const CommitId& p : parents) out.write(p.bytes.data(), p.bytes.size());
  op_bytes::put_optional_text(out, message);
  op_bytes::put_u64(out, ops.size());
  for (const Operation& op : ops) op_bytes::put_operation(out, op);
  return out.finish();
}

std::string commit_id_hex(const CommitId& id) { return commit_id_hex(id, 2 * id.bytes.size()); }

std::string commit_id_hex(const CommitId& id, size_t digits) {
  std::string s(std::min(digits, 2 * id.bytes.size()), '0');
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t byte = id.bytes[i / 2];
    s[i] = kHexDigits[i % 2 == 0 ? byte >> 4 : byte & 0xF];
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
