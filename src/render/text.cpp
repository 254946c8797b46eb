// Character counting, cutting, folding and case mapping for the renderers.
#include "render/text.h"

#include "platform/unicode.h"
#include "zelvane/utf8.h"

namespace zelvane::render {

size_t char_count(std::string_view text) { return platform::code_point_count(text); }

std::string_view take_chars(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t taken = 0; taken < n && at < text.size(); ++taken) platform::next_code_point(text, at);
  return text.substr(0, at);
}

std::string fold_text(std::string_view text) {
  // ASCII text needs no decoding: its white space is tab to carriage return
  // and the blank.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        blank = !out.empty();
        continue;
      }
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
    return out;
  }
  for (std::string_view word : platform::split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string repeat_text(std::string_view text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

void append_blanks(std::string& out, size_t count) { out.append(count, ' '); }

void push_chars(std::string& target, std::u32string_view chars) {
  for (char32_t c : chars) append_utf8(target, c);
}

std::string capitalise_first(std::string_view text) {
  if (text.empty()) return {};
  size_t at = 0;
  char32_t first = platform::next_code_point(text, at);
  std::string out;
  // The full mapping: one character may become up to three.
  platform::append_uppercase(out, first);
  out += text.substr(at);
  return out;
}

std::string native_path_text(const std::filesystem::path& path) { return platform::utf8_lossy(path.native()); }

std::string trim_end_ws(std::string_view text) { return std::string(platform::trim_end_whitespace(text)); }

}  // namespace zelvane::render
