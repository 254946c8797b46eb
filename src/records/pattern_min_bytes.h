// A lower bound on the length of any match of a regular expression, read from
// the pattern's text alone (nothing is compiled): a text shorter than the
// bound cannot hold a match, so it need not be searched. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvane::toml {

// The fewest bytes any match of `pattern` (RE2 syntax) can span: characters,
// classes, `.` and the escapes that match a character count one each (every
// character takes at least one byte), assertions none, repeats their least
// count, alternatives their shortest. 0 whenever the text uses anything this
// reader does not know, so the bound is never too high.
size_t pattern_min_bytes(std::string_view pattern);

}  // namespace zelvane::toml
