/*
 * Turns a refusal into text for people, in one of two forms. With both a position and the document
 * text, it scans from the start to find the line and column, then prints that line with carets
 * below; otherwise it prints the message and the dotted key path.
 */
#include "toml/read_error.h"

#include <algorithm>

namespace zelvane::toml {

std::string render_toml_error(const TomlReadError& error) {
  std::string out;
  if (error.position && error.text) {
    const std::string& text = *error.text;
    // Clamped so that a position past the end of the text is shown at its end.
    const size_t start = std::min(error.position->begin, text.size());
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < start; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    size_t column = 1;  // counted in characters: UTF-8 lead bytes only
    for (size_t i = line_start; i < start; ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    std::string line_text = text.substr(line_start, line_end - line_start);
    if (!line_text.empty() && line_text.back() == '\r') line_text.pop_back();

    const std::string number = std::to_string(line);
    const std::string gutter(number.size() + 1, ' ');
    out += "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    out += gutter + "|\n";
    out += number + " | " + line_text + "\n";
    const size_t room = line_text.size() > column - 1 ? line_text.size() - (column - 1) : 0;
    // At least one caret, so that an empty span still shows where it points.
    const size_t carets = std::max<size_t>(1, std::min(error.position->size(), room));
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += error.message + "\n";
    return out;
  }
  out += error.message + "\n";
  if (!error.key_path.empty()) {
    std::string joined;
    for (size_t i = 0; i < error.key_path.size(); ++i) {
      if (i) joined += '.';
      joined += error.key_path[i];
    }
    out += "in `" + joined + "`\n";
  }
  return out;
}

}  // namespace zelvane::toml
