// Decoding UTF-8 one code point at a time, strictly (no overlong forms, no
// surrogates, nothing above U+10FFFF), for checks that look at characters.
// Whole-text checks use the journal decoder's own valid_utf8. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelvane {

// Decodes the code point at s[i], advancing i past it; returns -1 (and
// leaves i unspecified) when the bytes there are not valid UTF-8.
int32_t next_code_point(std::string_view s, size_t& i);

}  // namespace zelvane
