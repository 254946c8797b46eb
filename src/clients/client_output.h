// What a client's command printed, made fit to read and to show: the text
// with its terminal escape sequences taken out, and a short excerpt of it
// (first and last lines, every control character left made visible) for a
// message. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvane::clients {

// The bytes read as UTF-8 (invalid sequences replaced) with every CSI
// sequence (ESC [ ... final byte, or the one-byte U+009B form), OSC, DCS,
// SOS, PM and APC string (ended by BEL, ESC \ or U+009C, or by the end of
// the text) and other two-byte ESC sequence removed. Other control
// characters, CR among them, stay.
std::string plain_client_output(std::string_view bytes);

// How many lines an excerpt keeps from each end, and how many characters of
// one line.
inline constexpr size_t kExcerptLines = 4;
inline constexpr size_t kExcerptLineChars = 200;

// `text` (already plain) trimmed of surrounding white space, as one or more
// lines for a message: every line but the first kExcerptLines and the last
// kExcerptLines replaced by "[... N more lines ...]", a line longer than
// kExcerptLineChars cut there with "...", and every control character but
// the line breaks between lines escaped ("\x1b", "\x0d").
std::string output_excerpt(std::string_view text);

// One line of `text` (already plain) for a table cell: control characters
// and line breaks escaped, cut at kExcerptLineChars.
std::string output_word(std::string_view text);

}  // namespace zelvane::clients
