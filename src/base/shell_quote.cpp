// Quoting for a POSIX shell; see shell_quote.h.
#include "base/shell_quote.h"

namespace zelvane {
namespace {

bool plain_character(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_-./+:@%=,").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quoted(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) plain = plain && plain_character(c);
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace zelvane
