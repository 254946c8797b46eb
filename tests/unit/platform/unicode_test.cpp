// UTF-8 repair, white space, letters and case mappings.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "platform/unicode.h"

namespace zelvane::platform {
namespace {

// Checks the helpers on short literals with known answers, then compares the ASCII range with ICU
// itself. The case mappings append to a string rather than return a character, since one code
// point can become several, so each check starts from an empty string. The last test covers all
// 128 ASCII code points, where the earlier ones try only a few.
TEST(Unicode, LossyDecodingReplacesEachMaximalBadPart) {
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(utf8_lossy("\xe2\x82z"), "\uFFFDz");          // one truncated sequence: one mark
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\uFFFD\uFFFD");      // two bytes that start nothing
  // The truncated sequence from above, completed by 0xac, is valid and passes unchanged.
  EXPECT_EQ(utf8_lossy("ok \xe2\x82\xac"), "ok \u20AC");
}

TEST(Unicode, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim_whitespace("\u3000 team.alpha\t\u00a0\n"), "team.alpha");
  EXPECT_EQ(trim_whitespace(" \t "), "");
  EXPECT_EQ(trim_end_whitespace(" a b \u2028"), " a b");
  EXPECT_EQ(trim_start_whitespace("\u2028 a b \u3000"), "a b \u3000");
  EXPECT_EQ(trim_start_whitespace("\u00a0\t"), "");
  // Runs of white space, and those at either end, yield no empty pieces.
  const auto pieces = split_whitespace("  one\u2003two\n\nthree ");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"one", "two", "three"}));
}

TEST(Unicode, FullLowerCaseMapping) {
  const auto lower = [](char32_t c) {
    std::string out;
    append_lowercase(out, c);
    return out;
  };
  EXPECT_EQ(lower(U'A'), "a");
  EXPECT_EQ(lower(U'\u00C5'), "\u00E5");
  EXPECT_EQ(lower(U'\u0130'), "i\u0307");  // one character becomes two
  EXPECT_EQ(lower(U'\u03A3'), "\u03C3");  // a lone sigma is never final
  EXPECT_EQ(lower(U'7'), "7");
}

TEST(Unicode, FullUpperCaseMapping) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'a', "A"}, {U'\u00E5', "\u00C5"}, {U'7', "7"},
      {U'\u00DF', "SS"},                     // one character becomes two
      {U'\u0390', "\u0399\u0308\u0301"},  // or three
  };
  for (const auto& [c, mapped] : cases) {
    std::string out;
    append_uppercase(out, c);
    EXPECT_EQ(out, mapped) << static_cast<int>(c);
  }
}

TEST(Unicode, LettersAndNumbers) {
  EXPECT_TRUE(is_alphanumeric(U'x'));
  EXPECT_TRUE(is_alphanumeric(U'\u00E9'));
  EXPECT_TRUE(is_alphanumeric(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(is_alphanumeric(U'\u00B2'));  // superscript two: other number
  EXPECT_TRUE(is_alphanumeric(U'\u2167'));  // Roman numeral eight: letter number
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_FALSE(is_alphanumeric(U'\u2026'));
  // One, two and four bytes: seven bytes of UTF-8 count as three.
  EXPECT_EQ(code_point_count("a\u00e9\U0001F600"), 3u);
}

// The ASCII shortcuts give what ICU's character data gives.
TEST(Unicode, AsciiClassesAgreeWithIcu) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const auto cp = static_cast<UChar32>(c);
    const auto type = u_charType(cp);
    // The expected answer is alphabetic or one of the three number categories, the same classes as
    // in the hand-picked cases above.
    const bool alnum = u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                       type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    EXPECT_EQ(is_alphanumeric(c), alnum) << static_cast<int>(c);
    EXPECT_EQ(is_whitespace(c), static_cast<bool>(u_isUWhiteSpace(cp))) << static_cast<int>(c);
    // Below 0x80 a code point is a single UTF-16 unit, so the cast loses nothing.
    const UChar source[1] = {static_cast<UChar>(c)};
    UChar mapped[4];
    UErrorCode status = U_ZERO_ERROR;
    // The returned length of 1 proves that mapped[0] holds the whole mapping.
    ASSERT_EQ(u_strToUpper(mapped, 4, source, 1, "", &status), 1);
    std::string upper;
    append_uppercase(upper, c);
    EXPECT_EQ(upper, std::string(1, static_cast<char>(mapped[0]))) << static_cast<int>(c);
    // ICU functions return at once on a status that already holds a failure, so each call starts
    // from a clear one.
    status = U_ZERO_ERROR;
    ASSERT_EQ(u_strToLower(mapped, 4, source, 1, "", &status), 1);
    std::string lower;
    append_lowercase(lower, c);
    EXPECT_EQ(lower, std::string(1, static_cast<char>(mapped[0]))) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace zelvane::platform
