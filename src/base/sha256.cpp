// SHA-256 digests as text, over the platform's hashing.
#include "base/sha256.h"

#include <cstdint>

#include "platform/sha256.h"

namespace zelvane {

std::string sha256_hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : platform::sha256(bytes)) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace zelvane
