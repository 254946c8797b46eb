// The SHA-256 digest of a byte string as text. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// 64 lowercase hexadecimal characters of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace zelvane
