// The one UTF-8 validator, decoder and encoder against a plain reference
// decoder written here from the definition of well-formed UTF-8, and against
// ICU's conversion.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <unicode/ustring.h>

#include <optional>
#include <string>
#include <vector>

#include "zelvane/utf8.h"

namespace zelvane {
namespace {

// The code point of the sequence at s[i] and its length, decoded bit by bit
// and only then judged by value: nullopt for an ill-formed or cut-short one.
std::optional<std::pair<uint32_t, size_t>> reference_decode(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  uint32_t least;
  if (b0 < 0x80) return std::pair<uint32_t, size_t>{b0, 1};
  if (b0 >> 5 == 0x6) n = 2, cp = b0 & 0x1F, least = 0x80;
  else if (b0 >> 4 == 0xE) n = 3, cp = b0 & 0x0F, least = 0x800;
  else if (b0 >> 3 == 0x1E) n = 4, cp = b0 & 0x07, least = 0x10000;
  else return std::nullopt;
  if (s.size() - i < n) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b >> 6 != 0x2) return std::nullopt;
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<uint32_t, size_t>{cp, n};
}

// Offset of the first ill-formed sequence by the reference, or s.size().
size_t reference_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto d = reference_decode(s, i);
    if (!d) break;
    i += d->second;
  }
  return i;
}

bool icu_accepts(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, s.data(), static_cast<int32_t>(s.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
         U_SUCCESS(status);
}

// Byte strings that reach every branch of a validator: arbitrary bytes, a
// lead byte followed by bytes at the edges of the continuation ranges,
// encodings of code points from every length class (surrogates and values
// past U+10FFFF among them) and ASCII runs long enough for the eight-byte
// path.
rc::Gen<std::string> gen_bytes() {
  const auto byte_string = [](const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  const auto lead = rc::gen::element<unsigned char>(0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                                    0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3,
                                                    0xF4, 0xF5, 0xF7, 0xF8, 0xFF);
  const auto follow = rc::gen::element<unsigned char>(0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                                      0xC0, 0xFF);
  const auto code_point = rc::gen::oneOf(
      rc::gen::inRange<uint32_t>(0x80, 0x800), rc::gen::inRange<uint32_t>(0x800, 0x10000),
      rc::gen::inRange<uint32_t>(0xD7F0, 0xE010), rc::gen::inRange<uint32_t>(0x10000, 0x110000),
      rc::gen::inRange<uint32_t>(0x10FFF0, 0x200000));
  const auto piece = rc::gen::weightedOneOf<std::string>({
      {1, rc::gen::map(rc::gen::container<std::vector<unsigned char>>(rc::gen::arbitrary<unsigned char>()),
                   byte_string)},
      {4, rc::gen::map(rc::gen::pair(lead, rc::gen::mapcat(rc::gen::inRange<size_t>(0, 4),
                                                       [follow](size_t n) {
                                                         return rc::gen::container<std::vector<unsigned char>>(
                                                             n, follow);
                                                       })),
                   [](const std::pair<unsigned char, std::vector<unsigned char>>& p) {
                     return static_cast<char>(p.first) + std::string(p.second.begin(), p.second.end());
                   })},
      {2, rc::gen::map(code_point,
                   [](uint32_t cp) {
                     std::string out;
                     append_utf8(out, cp);
                     return out;
                   })},
      {1, rc::gen::map(rc::gen::inRange<size_t>(1, 20), [](size_t n) { return std::string(n, 'a'); })},
  });
  return rc::gen::map(rc::gen::container<std::vector<std::string>>(piece),
                      [](const std::vector<std::string>& pieces) {
                        std::string out;
                        for (const auto& p : pieces) out += p;
                        return out;
                      });
}

TEST(Utf8, RefusesEachIllFormedShape) {
  struct Case {
    std::string_view bytes;
    size_t prefix;  // where the first ill-formed sequence starts
    const char* why;
  };
  const Case cases[] = {
      {"plain ascii", 11, "ASCII"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9, "two, three and four bytes"},
      {"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 18, "range edges"},
      {"\xed\x9f\xbf\xee\x80\x80", 6, "either side of the surrogates"},
      {"ab\xc0\xaf", 2, "overlong two-byte"},
      {"ab\xc1\xbf", 2, "overlong two-byte, highest"},
      {"ab\xe0\x9f\xbf", 2, "overlong three-byte"},
      {"ab\xf0\x8f\xbf\xbf", 2, "overlong four-byte"},
      {"ab\xed\xa0\x80", 2, "surrogate"},
      {"ab\xed\xbf\xbf", 2, "last surrogate"},
      {"ab\xf4\x90\x80\x80", 2, "above U+10FFFF"},
      {"ab\xf5\x80\x80\x80", 2, "lead byte past F4"},
      {"ab\xe2\x82", 2, "cut short"},
      {"ab\x80", 2, "lone continuation"},
      {"ab\xe2\x28\xa1", 2, "bad third byte"},
      {"ab\xf0\x9f\x98\x28", 2, "bad fourth byte"},
      {"\xff", 0, "never a UTF-8 byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.prefix) << c.why;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.prefix == c.bytes.size()) << c.why;
  }
}

// Every first and second byte, with the third and fourth at the edges of the
// continuation range, cut at each length: the validator and the decoder
// agree with the reference on all of them.
TEST(Utf8, AgreesWithReferenceOnEveryShortSequence) {
  const unsigned char tails[] = {0x7F, 0x80, 0xBF, 0xC0};
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      for (unsigned char b2 : tails) {
        for (unsigned char b3 : tails) {
          const char full[] = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                               static_cast<char>(b3)};
          for (size_t n = 1; n <= 4; ++n) {
            const std::string_view s(full, n);
            ASSERT_EQ(valid_utf8_prefix(s), reference_prefix(s)) << b0 << ' ' << b1 << ' ' << n;
            const auto want = reference_decode(s, 0);
            size_t at = 0;
            ASSERT_EQ(decode_utf8(s, at), want ? static_cast<int32_t>(want->first) : -1);
            ASSERT_EQ(at, want ? want->second : 0);
          }
        }
      }
    }
  }
}

TEST(Utf8, FindsTheFirstBadByteAtEveryAlignment) {
  for (size_t ascii = 0; ascii < 24; ++ascii) {
    const std::string s = std::string(ascii, 'x') + "\xe2\x82" + std::string(16, 'y');
    EXPECT_EQ(valid_utf8_prefix(s), ascii);
    EXPECT_TRUE(is_valid_utf8(std::string(ascii, 'x')));
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string s;
    append_utf8(s, cp);
    const size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(s.size(), want) << cp;
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    ASSERT_EQ(is_valid_utf8(s), !surrogate) << cp;
    size_t i = 0;
    ASSERT_EQ(decode_utf8(s, i), surrogate ? -1 : static_cast<int32_t>(cp)) << cp;
    ASSERT_EQ(i, surrogate ? 0 : want) << cp;
  }
}

RC_GTEST_PROP(Utf8, ValidatorAgreesWithReferenceAndIcu, ()) {
  const std::string s = *gen_bytes();
  const size_t prefix = reference_prefix(s);
  RC_ASSERT(valid_utf8_prefix(s) == prefix);
  RC_ASSERT(is_valid_utf8(s) == (prefix == s.size()));
  RC_ASSERT(icu_accepts(s) == (prefix == s.size()));
}

RC_GTEST_PROP(Utf8, DecoderAgreesWithReference, ()) {
  const std::string s = *gen_bytes();
  for (size_t i = 0; i < s.size();) {
    const auto want = reference_decode(s, i);
    size_t at = i;
    const int32_t got = decode_utf8(s, at);
    if (!want) {
      RC_ASSERT(got == -1);
      RC_ASSERT(at == i);
      ++i;
    } else {
      RC_ASSERT(got == static_cast<int32_t>(want->first));
      RC_ASSERT(at == i + want->second);
      i = at;
    }
  }
}

}  // namespace
}  // namespace zelvane
