// Bytes as lowercase hexadecimal text, the high half of each byte first: the
// form of tokens, session ids and digests. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zelvane {

inline std::string hex_text(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * bytes.size(), '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace zelvane
