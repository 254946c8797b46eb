// SHA-256 digests as text, over the platform's hashing.
#include "base/sha256.h"

#include "base/hex.h"
#include "platform/sha256.h"

namespace zelvane {

std::string sha256_hex(std::string_view bytes) {
  return hex_text(platform::sha256(bytes));
}

}  // namespace zelvane
