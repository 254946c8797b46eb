// UTF-8 as every part of the program checks and writes it: well-formed text
// only (no overlong forms, no surrogates, nothing above U+10FFFF). The one
// validator, strict decoder and encoder. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvane {

// Length of the longest well-formed prefix of `bytes`: the offset at which
// the first ill-formed or cut-short sequence starts, or bytes.size() when the
// whole text is well-formed.
size_t valid_utf8_prefix(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 from end to end.
inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

// Decodes the code point that starts at s[i] and moves i past it. Returns -1
// and leaves i where it was when the bytes there are not a well-formed
// sequence. `i` must be below s.size().
int32_t decode_utf8(std::string_view s, size_t& i);

// Appends the one to four bytes that encode `c`. `c` must be a Unicode scalar
// value (at most U+10FFFF, not a surrogate) for the bytes to be well-formed.
void append_utf8(std::string& out, char32_t c);

}  // namespace zelvane
