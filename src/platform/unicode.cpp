// Lossy UTF-8 decoding of our own; character properties and case mappings
// from ICU's common library, loaded on the first character that ASCII does
// not answer.
#include "platform/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uvernum.h>

#include <mutex>

#include "platform/system_library.h"

// A name as text after macro expansion: ICU's headers rename every entry
// point after its version (u_charType is u_charType_72).
#define ZELVANE_TEXT(x) #x
#define ZELVANE_EXPANDED_TEXT(x) ZELVANE_TEXT(x)

namespace zelvane::platform {
namespace {

// The entry points used, with ICU's own signatures. The library (and the
// shared C++ runtime it needs) is opened on first use only: most commands
// handle ASCII text alone, and loading it costs every start of the command.
struct Icu {
  decltype(&u_isUWhiteSpace) is_white_space = nullptr;
  decltype(&u_hasBinaryProperty) has_binary_property = nullptr;
  decltype(&u_charType) char_type = nullptr;
  decltype(&u_strToLower) str_to_lower = nullptr;
  decltype(&u_strToUpper) str_to_upper = nullptr;
};

constexpr char kWhat[] = "ICU for Unicode character data";

const Icu& icu() {
  static Icu loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr const char* kLibrary = "libicuuc.so." ZELVANE_EXPANDED_TEXT(U_ICU_VERSION_MAJOR_NUM);
    void* library = open_system_library(kLibrary, RTLD_LAZY | RTLD_LOCAL, kWhat);
    const auto bind = [library](auto& entry, const char* name) { bind_entry(library, entry, name, kWhat); };
    bind(loaded.is_white_space, ZELVANE_EXPANDED_TEXT(u_isUWhiteSpace));
    bind(loaded.has_binary_property, ZELVANE_EXPANDED_TEXT(u_hasBinaryProperty));
    bind(loaded.char_type, ZELVANE_EXPANDED_TEXT(u_charType));
    bind(loaded.str_to_lower, ZELVANE_EXPANDED_TEXT(u_strToLower));
    bind(loaded.str_to_upper, ZELVANE_EXPANDED_TEXT(u_strToUpper));
  });
  return loaded;
}

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed; in
// that case `bad` is the length of its maximal ill-formed part (at least 1).
size_t sequence_length(std::string_view s, size_t at, size_t& bad) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return 0;
    const unsigned char b = byte(at + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    bad = k + 1;
  }
  return need + 1;
}

char32_t decode(std::string_view s, size_t at, size_t len) {
  const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + i])); };
  switch (len) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0, bad = 0; at < bytes.size();) {
    const size_t len = sequence_length(bytes, at, bad);
    if (len == 0) {
      append_utf8(out, kReplacement);
      at += bad;
    } else {
      out.append(bytes.substr(at, len));
      at += len;
    }
  }
  return out;
}

char32_t next_code_point(std::string_view text, size_t& at) {
  size_t bad = 0;
  const size_t len = sequence_length(text, at, bad);
  if (len == 0) {
    ++at;
    return kReplacement;
  }
  const char32_t c = decode(text, at, len);
  at += len;
  return c;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) next_code_point(text, at);
  return count;
}

// ASCII answers without ICU: the same as its character data gives.
bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return icu().is_white_space(static_cast<UChar32>(c));
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto cp = static_cast<UChar32>(c);
  const Icu& lib = icu();
  if (lib.has_binary_property(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = lib.char_type(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

// Appends the full case mapping of a character that is not ASCII by `map`
// (u_strToLower or u_strToUpper) in the root locale: no language-specific
// rules, and a lone character has no context, so the final-sigma rule never
// applies. A character that is not a code point, or whose mapping fails, is
// appended as it is.
void append_mapped(std::string& out, char32_t c, decltype(&u_strToLower) map) {
  UChar source[2];
  int32_t source_len = 0;
  UBool error_flag = false;
  U16_APPEND(source, source_len, 2, static_cast<UChar32>(c), error_flag);
  if (error_flag) {
    append_utf8(out, c);
    return;
  }
  UChar mapped[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = map(mapped, 8, source, source_len, "", &status);
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(mapped, i, n, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
}

}  // namespace

void append_lowercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  append_mapped(out, c, icu().str_to_lower);
}

void append_uppercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
    return;
  }
  append_mapped(out, c, icu().str_to_upper);
}

std::string_view trim_end_whitespace(std::string_view text) {
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    if (!is_whitespace(next_code_point(text, at))) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim_start_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_whitespace(next_code_point(text, next))) break;
    begin = next;
  }
  return text.substr(begin);
}

std::string_view trim_whitespace(std::string_view text) { return trim_end_whitespace(trim_start_whitespace(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t here = at;
    if (is_whitespace(next_code_point(text, at))) {
      if (here > start) pieces.push_back(text.substr(start, here - start));
      start = at;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace zelvane::platform
