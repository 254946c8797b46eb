// Small text helpers shared by the renderers and by messages: character
// counts and cuts (a character is one Unicode scalar value), folding of white
// space, repeated text, the first letter in capitals, and the display form of
// a path. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvane::render {

// Number of characters; an ill-formed byte counts as one.
size_t char_count(std::string_view text);

// The first `n` characters of the text (the whole text when it has fewer).
std::string_view take_chars(std::string_view text, size_t n);

// The words of the text (runs of non-white-space) joined by single blanks:
// leading and trailing white space go, every inner run becomes one blank.
std::string fold_text(std::string_view text);

// The text repeated `count` times (empty for 0).
std::string repeat_text(std::string_view text, size_t count);
// Appends `count` blanks.
void append_blanks(std::string& out, size_t count);

// The text with its first character replaced by its full upper-case mapping
// (which may be several characters: "ß" becomes "SS"); the rest unchanged.
// An empty text comes back empty.
std::string capitalise_first(std::string_view text);

// Appends the characters of a case-mapping result, encoded as UTF-8.
void push_chars(std::string& target, std::u32string_view chars);

// The path as a message shows it: its bytes read as UTF-8 (each invalid
// sequence becomes U+FFFD). Paths keep their own separators on this system.
std::string native_path_text(const std::filesystem::path& path);

// A copy without trailing Unicode white space.
std::string trim_end_ws(std::string_view text);

}  // namespace zelvane::render
