// SHA-256 through the lazily loaded libcrypto, against the standard's vectors.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvane::platform {
namespace {

// Hashes known messages and compares each digest, spelled as lower-case hex by the helper, with
// its published value.
std::string hex(const Sha256Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // The high nibble goes first: 0xe3 becomes e, then 3.
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes fill exactly 15625 blocks of 64.
  EXPECT_EQ(hex(sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace zelvane::platform
