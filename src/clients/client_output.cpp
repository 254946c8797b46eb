#include "clients/client_output.h"

#include <vector>

#include "platform/unicode.h"
#include "render/style.h"

namespace zelvane::clients {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// The C1 control at `at` in UTF-8 (0xC2 then 0x80..0x9F), or 0.
unsigned char c1_at(std::string_view s, size_t at) {
  if (at + 1 < s.size() && static_cast<unsigned char>(s[at]) == 0xC2) {
    const auto c = static_cast<unsigned char>(s[at + 1]);
    if (c >= 0x80 && c <= 0x9F) return c;
  }
  return 0;
}

// Past a control string's end (BEL, ESC \ or ST), or the end of the text.
size_t past_string(std::string_view s, size_t at) {
  while (at < s.size()) {
    if (s[at] == kBel) return at + 1;
    if (s[at] == kEsc && at + 1 < s.size() && s[at + 1] == '\\') return at + 2;
    if (c1_at(s, at) == 0x9C) return at + 2;
    ++at;
  }
  return at;
}

// Past a CSI's parameters, intermediates and final byte; a byte out of place
// ends it where it stands.
size_t past_csi(std::string_view s, size_t at) {
  while (at < s.size() && s[at] >= 0x30 && s[at] <= 0x3F) ++at;
  while (at < s.size() && s[at] >= 0x20 && s[at] <= 0x2F) ++at;
  if (at < s.size() && s[at] >= 0x40 && s[at] <= 0x7E) ++at;
  return at;
}

bool opens_string(char c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }
bool opens_string_c1(unsigned char c) { return c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F; }

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// At most kExcerptLineChars characters of `line`, "..." marking a cut.
std::string cut_line(std::string_view line) {
  size_t chars = 0;
  for (size_t at = 0; at < line.size(); ++at) {
    if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
    if (chars++ == kExcerptLineChars) return std::string(line.substr(0, at)) + "...";
  }
  return std::string(line);
}

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string plain_client_output(std::string_view bytes) {
  const std::string text = platform::utf8_lossy(bytes);
  const std::string_view s = text;
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  while (at < s.size()) {
    if (s[at] == kEsc) {
      if (at + 1 >= s.size()) break;
      const char kind = s[at + 1];
      if (kind == '[') {
        at = past_csi(s, at + 2);
      } else if (opens_string(kind)) {
        at = past_string(s, at + 2);
      } else {
        at += 1;
        while (at < s.size() && s[at] >= 0x20 && s[at] <= 0x2F) ++at;
        if (at < s.size() && s[at] >= 0x30 && s[at] <= 0x7E) ++at;
      }
      continue;
    }
    if (const unsigned char c1 = c1_at(s, at); c1 == 0x9B) {
      at = past_csi(s, at + 2);
      continue;
    } else if (opens_string_c1(c1)) {
      at = past_string(s, at + 2);
      continue;
    }
    out += s[at++];
  }
  return out;
}

std::string output_excerpt(std::string_view text) {
  const std::string whole = trimmed(text);
  const std::vector<std::string_view> lines = output_lines(whole);
  std::string out;
  const auto add = [&out](std::string_view line) {
    if (!out.empty()) out += '\n';
    out += render::escape_controls(cut_line(line));
  };
  if (lines.size() <= 2 * kExcerptLines + 1) {
    for (std::string_view line : lines) add(line);
    return out;
  }
  for (size_t i = 0; i < kExcerptLines; ++i) add(lines[i]);
  add("[... " + std::to_string(lines.size() - 2 * kExcerptLines) + " more lines ...]");
  for (size_t i = lines.size() - kExcerptLines; i < lines.size(); ++i) add(lines[i]);
  return out;
}

std::string output_word(std::string_view text) { return render::escape_row_text(cut_line(text)); }

}  // namespace zelvane::clients
