// The text-mode cursor: white space, strings, numbers, words, skipping, the
// container punctuation and the positions of refusals.
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "zelvane/utf8.h"

namespace zelvane {

namespace t = json_text;

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string JsonNumber::describe() const {
  switch (kind) {
    case Kind::kUnsigned: return describe_unsigned(u);
    case Kind::kNegative: return describe_signed(i);
    case Kind::kFloat: break;
  }
  return describe_float(f);
}

// ---- positions ----------------------------------------------------------------

JsonError JsonReader::error_at(std::string_view message, size_t count) const {
  uint64_t line = 1, column = 0;
  for (size_t i = 0; i < count; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return JsonError{std::string(message), line, column};
}

JsonError JsonReader::peek_error(std::string_view message) const {
  return error_at(message, pos_ < text_.size() ? pos_ + 1 : text_.size());
}

JsonError JsonReader::error(std::string_view message) const { return error_at(message, pos_); }

JsonError JsonReader::fix_position(JsonError e) const {
  if (e.has_position()) return e;
  JsonError placed = error_at(e.message, pos_);
  return placed;
}

Status<JsonError> JsonReader::enter() {
  if (--depth_ == 0) return Err(peek_error(t::kRecursionLimit));
  eat();
  return {};
}

// ---- strings ------------------------------------------------------------------

Result<std::string_view, JsonError> JsonReader::parse_string() {
  scratch_.clear();
  bool escaped = false;
  size_t start = pos_;
  const size_t n = text_.size();
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == n) return Err(error(t::kEofString));
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      std::string_view result;
      if (escaped) {
        scratch_.append(text_.data() + start, pos_ - start);
        result = scratch_;
      } else {
        result = text_.substr(start, pos_ - start);
      }
      ++pos_;
      if (!is_valid_utf8(result)) return Err(error(t::kInvalidCodePoint));
      return result;
    }
    if (c == '\\') {
      scratch_.append(text_.data() + start, pos_ - start);
      escaped = true;
      ++pos_;
      ZELVANE_TRY(parse_escape());
      start = pos_;
      continue;
    }
    ++pos_;
    return Err(error(t::kControlCharacter));
  }
}

Status<JsonError> JsonReader::parse_escape() {
  if (pos_ == text_.size()) return Err(error(t::kEofString));
  char c = text_[pos_++];
  switch (c) {
    case '"': scratch_ += '"'; break;
    case '\\': scratch_ += '\\'; break;
    case '/': scratch_ += '/'; break;
    case 'b': scratch_ += '\b'; break;
    case 'f': scratch_ += '\f'; break;
    case 'n': scratch_ += '\n'; break;
    case 'r': scratch_ += '\r'; break;
    case 't': scratch_ += '\t'; break;
    case 'u': return parse_unicode_escape();
    default: return Err(error(t::kInvalidEscape));
  }
  return {};
}

Result<uint16_t, JsonError> JsonReader::decode_hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return Err(error(t::kEofString));
  }
  uint32_t v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(static_cast<unsigned char>(text_[pos_ + i]));
    if (h < 0) ok = false;
    v = (v << 4) | static_cast<uint32_t>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) return Err(error(t::kInvalidEscape));
  return static_cast<uint16_t>(v);
}

Status<JsonError> JsonReader::parse_unicode_escape() {
  auto first = decode_hex_escape();
  if (!first.ok()) return Err(std::move(first).error());
  uint32_t n1 = *first;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return Err(error(t::kLoneLeadingSurrogate));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch_, n1);
    return {};
  }
  // A leading surrogate: its trailing half must follow as another \u escape;
  // anything else leaves it alone.
  for (char want : {'\\', 'u'}) {
    if (pos_ == text_.size()) return Err(error(t::kEofString));
    if (text_[pos_++] != want) return Err(error(t::kLoneLeadingSurrogate));
  }
  auto second = decode_hex_escape();
  if (!second.ok()) return Err(std::move(second).error());
  uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return Err(error(t::kLoneLeadingSurrogate));
  append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Status<JsonError> JsonReader::skip_string() {
  const size_t n = text_.size();
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == n) return Err(error(t::kEofString));
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return Err(error(t::kControlCharacter));
    ++pos_;
    if (pos_ == n) return Err(error(t::kEofString));
    char e = text_[pos_++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        auto h = decode_hex_escape();
        if (!h.ok()) return Err(std::move(h).error());
        break;
      }
      default: return Err(error(t::kInvalidEscape));
    }
  }
}

// ---- words and numbers ------------------------------------------------------------

Status<JsonError> JsonReader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ == text_.size()) return Err(error(t::kEofValue));
    if (text_[pos_++] != want) return Err(error(t::kExpectedIdent));
  }
  return {};
}

Result<JsonNumber, JsonError> JsonReader::parse_number(bool positive) {
  const size_t start = pos_;
  if (pos_ == text_.size()) return Err(error(t::kEofValue));
  char c = text_[pos_++];
  uint64_t significand = 0;
  if (c == '0') {
    if (is_digit(peek())) return Err(peek_error(t::kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    while (is_digit(peek())) {
      uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
      if (significand > (UINT64_MAX - digit) / 10) {
        // Too large for 64 bits: read on as a float.
        auto f = finish_float(start, positive);
        if (!f.ok()) return Err(std::move(f).error());
        return JsonNumber{JsonNumber::Kind::kFloat, 0, 0, *f};
      }
      significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return Err(error(t::kInvalidNumber));
  }
  int next = peek();
  if (next == '.' || next == 'e' || next == 'E') {
    auto f = finish_float(start, positive);
    if (!f.ok()) return Err(std::move(f).error());
    return JsonNumber{JsonNumber::Kind::kFloat, 0, 0, *f};
  }
  if (positive) return JsonNumber{JsonNumber::Kind::kUnsigned, significand, 0, 0};
  if (significand == 0) return JsonNumber{JsonNumber::Kind::kFloat, 0, 0, -0.0};
  if (significand > (uint64_t{1} << 63))
    return JsonNumber{JsonNumber::Kind::kFloat, 0, 0, -static_cast<double>(significand)};
  int64_t neg = static_cast<int64_t>(0 - significand);  // wraps to INT64_MIN for 2^63
  return JsonNumber{JsonNumber::Kind::kNegative, 0, neg, 0};
}

// `start` is the first digit; the cursor stands somewhere in the integer
// part, or after it. Reads the rest of the number and converts the whole.
Result<double, JsonError> JsonReader::finish_float(size_t start, bool positive) {
  while (is_digit(peek())) ++pos_;
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return Err(peek_error(pos_ < text_.size() ? t::kInvalidNumber : t::kEofValue));
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ == text_.size()) return Err(error(t::kEofValue));
    if (!is_digit(text_[pos_++])) return Err(error(t::kInvalidNumber));
    while (is_digit(peek())) ++pos_;
  }
  std::string_view digits = text_.substr(start, pos_ - start);
  double v = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal exponent of the
    // first significant digit. Underflow reads as zero.
    size_t i = 0;
    long lead = 0;  // position of the first significant digit relative to the point
    while (i < digits.size() && is_digit(digits[i])) ++i;
    size_t int_len = i;
    size_t first_nz = 0;
    while (first_nz < int_len && digits[first_nz] == '0') ++first_nz;
    if (first_nz < int_len) {
      lead = static_cast<long>(int_len - first_nz);
    } else {
      if (i < digits.size() && digits[i] == '.') ++i;
      long zeros = 0;
      while (i < digits.size() && digits[i] == '0') ++i, ++zeros;
      lead = -zeros;
    }
    long exp = 0;
    size_t e = digits.find_first_of("eE");
    if (e != std::string_view::npos) {
      size_t k = e + 1;
      bool neg = false;
      if (digits[k] == '+' || digits[k] == '-') neg = digits[k++] == '-';
      for (; k < digits.size(); ++k) {
        exp = exp * 10 + (digits[k] - '0');
        if (exp > 1000000) break;
      }
      if (neg) exp = -exp;
    }
    if (lead + exp > 0) return Err(error(t::kNumberOutOfRange));
    v = 0;
  } else if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
    return Err(error(t::kInvalidNumber));
  }
  if (std::isinf(v)) return Err(error(t::kNumberOutOfRange));
  return positive ? v : -v;
}

Status<JsonError> JsonReader::skip_number() {
  // At a digit or after `-`; the grammar only, no conversion.
  char c = pos_ < text_.size() ? text_[pos_++] : '\0';
  if (c == '0') {
    if (is_digit(peek())) return Err(peek_error(t::kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return Err(error(t::kInvalidNumber));
  }
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return Err(peek_error(t::kInvalidNumber));
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    char d = pos_ < text_.size() ? text_[pos_++] : '\0';
    if (!is_digit(d)) return Err(error(t::kInvalidNumber));
    while (is_digit(peek())) ++pos_;
  }
  return {};
}

JsonError JsonReader::peek_invalid_type(std::string_view expected) {
  JsonError e;
  switch (peek()) {
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s.ok()) return std::move(s).error();
      e = json_invalid_type(kDescribeNull, expected);
      break;
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s.ok()) return std::move(s).error();
      e = json_invalid_type(describe_bool(true), expected);
      break;
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s.ok()) return std::move(s).error();
      e = json_invalid_type(describe_bool(false), expected);
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      bool positive = peek() != '-';
      if (!positive) eat();
      auto n = parse_number(positive);
      if (!n.ok()) return std::move(n).error();
      e = json_invalid_type(n->describe(), expected);
      break;
    }
    case '"': {
      eat();
      auto s = parse_string();
      if (!s.ok()) return std::move(s).error();
      e = json_invalid_type(describe_string(*s), expected);
      break;
    }
    case '[': e = json_invalid_type(kDescribeSequence, expected); break;
    case '{': e = json_invalid_type(kDescribeMap, expected); break;
    default: return peek_error(t::kExpectedValue);
  }
  return fix_position(std::move(e));
}

// ---- skipping -------------------------------------------------------------------

Status<JsonError> JsonReader::skip_value() {
  std::string open;  // the brackets entered, one byte per level
  for (;;) {
    int c = peek_after_whitespace();
    bool opened = false;
    switch (c) {
      case -1: return Err(peek_error(t::kEofValue));
      case 'n': eat(); ZELVANE_TRY(parse_ident("ull")); break;
      case 't': eat(); ZELVANE_TRY(parse_ident("rue")); break;
      case 'f': eat(); ZELVANE_TRY(parse_ident("alse")); break;
      case '-': eat(); ZELVANE_TRY(skip_number()); break;
      case '"': eat(); ZELVANE_TRY(skip_string()); break;
      case '[':
      case '{':
        open.push_back(static_cast<char>(c));
        eat();
        opened = true;
        break;
      default:
        if (!is_digit(c)) return Err(peek_error(t::kExpectedValue));
        ZELVANE_TRY(skip_number());
    }
    if (!opened && open.empty()) return {};
    bool accept_comma = !opened;
    char frame = open.back();
    for (;;) {
      int p = peek_after_whitespace();
      if (p == ',' && accept_comma) {
        eat();
        break;
      }
      if (p == -1) return Err(peek_error(frame == '[' ? t::kEofList : t::kEofObject));
      bool closes = (p == ']' && frame == '[') || (p == '}' && frame == '{');
      if (!closes) {
        if (accept_comma)
          return Err(peek_error(frame == '[' ? t::kExpectedListCommaOrEnd : t::kExpectedObjectCommaOrEnd));
        break;
      }
      eat();
      open.pop_back();
      if (open.empty()) return {};
      frame = open.back();
      accept_comma = true;
    }
    if (frame == '{') {
      int k = peek_after_whitespace();
      if (k == -1) return Err(peek_error(t::kEofObject));
      if (k != '"') return Err(peek_error(t::kKeyMustBeString));
      eat();
      ZELVANE_TRY(skip_string());
      ZELVANE_TRY(map_colon());
    }
  }
}

// ---- containers -----------------------------------------------------------------

Result<bool, JsonError> JsonReader::seq_has_next(bool& first) {
  int c = peek_after_whitespace();
  if (c == -1) return Err(peek_error(t::kEofList));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return Err(peek_error(t::kExpectedListCommaOrEnd));
  eat();
  c = peek_after_whitespace();
  if (c == ']') return Err(peek_error(t::kTrailingComma));
  if (c == -1) return Err(peek_error(t::kEofValue));
  return true;
}

Status<JsonError> JsonReader::seq_end() {
  int c = peek_after_whitespace();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_after_whitespace() == ']') return Err(peek_error(t::kTrailingComma));
    return Err(peek_error(t::kTrailingCharacters));
  }
  if (c == -1) return Err(peek_error(t::kEofList));
  return Err(peek_error(t::kTrailingCharacters));
}

Result<bool, JsonError> JsonReader::map_next_key(bool& first, std::string_view& key) {
  int c = peek_after_whitespace();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_after_whitespace();
  } else if (c == -1) {
    return Err(peek_error(t::kEofObject));
  } else if (first) {
    first = false;
  } else {
    return Err(peek_error(t::kExpectedObjectCommaOrEnd));
  }
  if (c == '"') {
    eat();
    auto s = parse_string();
    if (!s.ok()) return Err(std::move(s).error());
    key = *s;
    return true;
  }
  if (c == '}') return Err(peek_error(t::kTrailingComma));
  if (c == -1) return Err(peek_error(t::kEofValue));
  return Err(peek_error(t::kKeyMustBeString));
}

Status<JsonError> JsonReader::map_colon() {
  int c = peek_after_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c == -1) return Err(peek_error(t::kEofObject));
  return Err(peek_error(t::kExpectedColon));
}

Status<JsonError> JsonReader::map_end() {
  int c = peek_after_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return Err(peek_error(t::kTrailingComma));
  if (c == -1) return Err(peek_error(t::kEofObject));
  return Err(peek_error(t::kTrailingCharacters));
}

}  // namespace zelvane
