// Character counts, cuts, folding, case mapping and path texts.
#include <gtest/gtest.h>

#include "render/text.h"

namespace zelvane::render {
namespace {

TEST(Text, CountsAndCutsByCharacterNotByte) {
  EXPECT_EQ(char_count("käse…"), 5u);
  // "käse…" is 8 bytes long, ä taking two and … three, so a cut after 5 bytes would lose the
  // ellipsis.
  EXPECT_EQ(take_chars("käse…x", 5), "käse…");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("", 3), "");
}

TEST(Text, FoldingJoinsWordsWithSingleBlanks) {
  EXPECT_EQ(fold_text("  one\n\ttwo   three \r\n"), "one two three");
  EXPECT_EQ(fold_text(" \n "), "");
}

TEST(Text, RepeatsAndCapitalises) {
  EXPECT_EQ(repeat_text("ab", 3), "ababab");
  EXPECT_EQ(repeat_text("ab", 0), "");
  EXPECT_EQ(capitalise_first("the policy switches it off."), "The policy switches it off.");
  // U+00DF turns into the two letters SS, so the result can have more characters than the input.
  EXPECT_EQ(capitalise_first("\xc3\x9f" "e"), "SSe");
  EXPECT_EQ(capitalise_first("1st"), "1st");
  EXPECT_EQ(capitalise_first(""), "");
}

TEST(Text, PathsAreShownAsTheyAre) {
  EXPECT_EQ(native_path_text("/home/a/.local/share/zelvane"), "/home/a/.local/share/zelvane");
  // The byte 0xff can't occur in UTF-8; it is shown as U+FFFD, the bytes ef bf bd.
  EXPECT_EQ(native_path_text("rel\xff/x"), "rel\xef\xbf\xbd/x");
}

TEST(Text, TrimsTrailingUnicodeWhiteSpace) {
  // The last character is U+3000, the ideographic space; the blank inside the text stays.
  EXPECT_EQ(trim_end_ws("a b \t\xe3\x80\x80"), "a b");
  EXPECT_EQ(trim_end_ws("   "), "");
}

}  // namespace
}  // namespace zelvane::render
