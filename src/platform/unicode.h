// Unicode text as the program handles it: lossy UTF-8 decoding, white space,
// letters and digits, and full case mappings (character data from ICU, whose
// library is loaded on the first character that ASCII does not answer).
// Strict checking and encoding live in zelvane/utf8.h. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zelvane/utf8.h"

namespace zelvane::platform {

// The bytes as UTF-8 text, every invalid sequence (each maximal ill-formed
// part) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point that starts at `at` and moves `at` past it; an
// ill-formed byte gives U+FFFD and moves one byte on. `at` must be below the
// text's length.
char32_t next_code_point(std::string_view text, size_t& at);

// Number of code points in the text (an ill-formed byte counts as one).
size_t code_point_count(std::string_view text);

// The White_Space property.
bool is_whitespace(char32_t c);

// Alphabetic, or a number of any kind (decimal digit, letter number, other
// number).
bool is_alphanumeric(char32_t c);

// Appends the full lower-case mapping of one character (it may be several
// characters, as U+0130 gives "i" and U+0307).
void append_lowercase(std::string& out, char32_t c);

// Appends the full upper-case mapping of one character (it may be several
// characters, as "ß" gives "SS").
void append_uppercase(std::string& out, char32_t c);

// The text without white space at either end.
std::string_view trim_whitespace(std::string_view text);

// The text without white space at its start. Reads no further than the first
// character that is not white space.
std::string_view trim_start_whitespace(std::string_view text);

// The text without white space at its end.
std::string_view trim_end_whitespace(std::string_view text);

// The pieces between runs of white space, without empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace zelvane::platform
