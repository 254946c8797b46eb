#include "records/pattern_min_bytes.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace zelvane::toml {
namespace {

constexpr uint64_t kCap = uint64_t{1} << 40;  // far above any text; keeps sums and products finite

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A recursive reader of the pattern; `unsure` is raised at anything it does
// not know, and the caller then gives 0.
class Reader {
 public:
  explicit Reader(std::string_view pattern) : p_(pattern) {}

  uint64_t whole() {
    const uint64_t n = alternation();
    if (at_ != p_.size()) unsure_ = true;  // a ')' without its '('
    return unsure_ ? 0 : n;
  }

 private:
  bool more() const { return at_ < p_.size(); }
  char peek(size_t ahead = 0) const { return at_ + ahead < p_.size() ? p_[at_ + ahead] : '\0'; }

  uint64_t alternation() {
    uint64_t best = sequence();
    while (!unsure_ && more() && peek() == '|') {
      ++at_;
      best = std::min(best, sequence());
    }
    return best;
  }

  uint64_t sequence() {
    uint64_t total = 0;
    while (!unsure_ && more() && peek() != '|' && peek() != ')') total = std::min(kCap, total + item());
    return total;
  }

  // One atom and the repeat that follows it, if any.
  uint64_t item() {
    const uint64_t one = atom();
    if (unsure_) return 0;
    const auto times = repeat();
    if (!times) return one;
    if (peek() == '?') ++at_;  // non-greedy: the same least count
    if (peek() == '*' || peek() == '+' || peek() == '?' || repeat_ahead()) unsure_ = true;
    return std::min(kCap, one * *times);
  }

  // The least count of the repeat operator at the reader, consumed; nothing
  // when there is none.
  std::optional<uint64_t> repeat() {
    switch (peek()) {
      case '*':
      case '?':
        ++at_;
        return 0;
      case '+':
        ++at_;
        return 1;
      case '{': {
        if (!repeat_ahead()) return std::nullopt;
        ++at_;
        uint64_t least = 0;
        while (is_digit(peek())) least = std::min(kCap, least * 10 + static_cast<uint64_t>(peek() - '0')), ++at_;
        while (peek() != '}') ++at_;
        ++at_;
        return least;
      }
      default:
        return std::nullopt;
    }
  }

  // Whether the reader stands on a counted repeat: {n}, {n,} or {n,m}.
  bool repeat_ahead() const {
    if (peek() != '{') return false;
    size_t i = 1;
    if (!is_digit(peek(i))) return false;
    while (is_digit(peek(i))) ++i;
    if (peek(i) == ',') {
      ++i;
      while (is_digit(peek(i))) ++i;
    }
    return peek(i) == '}';
  }

  uint64_t atom() {
    const char c = peek();
    switch (c) {
      case '(':
        return group();
      case '[':
        return char_class();
      case '\\':
        return escape();
      case '.':
        ++at_;
        return 1;
      case '^':
      case '$':
        ++at_;
        return 0;
      case '*':
      case '+':
      case '?':
      case '{':
        unsure_ = true;
        return 0;
      default:
        literal();
        return 1;
    }
  }

  // One character of the pattern as written: all bytes of its UTF-8 form.
  void literal() {
    const auto lead = static_cast<unsigned char>(peek());
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    at_ = std::min(p_.size(), at_ + length);
  }

  uint64_t group() {
    ++at_;  // '('
    if (peek() == '?') {
      ++at_;
      if (peek() == 'P' && peek(1) == '<') ++at_;
      if (peek() == '<') {
        while (more() && peek() != '>') ++at_;
        if (!more()) return unsure_ = true, 0;
        ++at_;
      } else {
        while (is_letter(peek()) || peek() == '-') ++at_;
        if (peek() == ')') {  // flags for the rest of the group: matches nothing itself
          ++at_;
          return 0;
        }
        if (peek() != ':') return unsure_ = true, 0;
        ++at_;
      }
    }
    const uint64_t inside = alternation();
    if (peek() != ')') return unsure_ = true, 0;
    ++at_;
    return inside;
  }

  // A bracketed class matches one character, whatever it holds.
  uint64_t char_class() {
    ++at_;  // '['
    if (peek() == '^') ++at_;
    if (peek() == ']') ++at_;  // a leading ']' is a member
    while (more()) {
      const char c = peek();
      if (c == ']') {
        ++at_;
        return 1;
      }
      if (c == '\\') {
        const char e = peek(1);
        at_ += 2;
        if ((e == 'p' || e == 'P' || e == 'x') && peek() == '{') skip_braces();
      } else if (c == '[' && peek(1) == ':') {
        const size_t end = p_.find(":]", at_ + 2);
        if (end == std::string_view::npos) return unsure_ = true, 0;
        at_ = end + 2;
      } else {
        ++at_;
      }
    }
    unsure_ = true;
    return 0;
  }

  void skip_braces() {
    while (more() && peek() != '}') ++at_;
    if (!more()) unsure_ = true;
    else ++at_;
  }

  uint64_t escape() {
    ++at_;  // '\'
    if (!more()) return unsure_ = true, 0;
    const char e = peek();
    ++at_;
    switch (e) {
      case 'b':
      case 'B':
      case 'A':
      case 'z':
        return 0;
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W':
      case 'C':
      case 'n':
      case 't':
      case 'r':
      case 'f':
      case 'v':
      case 'a':
        return 1;
      case 'p':
      case 'P':
        if (peek() == '{') skip_braces();
        else ++at_;
        return 1;
      case 'x':
        if (peek() == '{') skip_braces();
        else at_ += 2;
        return 1;
      default:
        if (static_cast<unsigned char>(e) >= 0x80) {
          --at_;
          literal();
          return 1;
        }
        if (is_letter(e) || is_digit(e)) return unsure_ = true, 0;  // \Q…\E, octal and the like
        return 1;  // an escaped punctuation character
    }
  }

  std::string_view p_;
  size_t at_ = 0;
  bool unsure_ = false;
};

}  // namespace

size_t pattern_min_bytes(std::string_view pattern) {
  return static_cast<size_t>(Reader(pattern).whole());
}

}  // namespace zelvane::toml
