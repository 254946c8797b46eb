// What a client printed, made fit to read and to show: terminal escape
// sequences of every kind taken out, and the excerpt of a long output.
#include "clients/client_output.h"

#include <gtest/gtest.h>

namespace zelvane::clients {
namespace {

TEST(PlainClientOutput, TakesOutEscapeSequences) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // OpenCode's grey command line, even with TERM=dumb and NO_COLOR=1.
      {"\xE2\x9C\x93 zelvane \x1b[90m/opt/z/zelvane mcp\x1b[0m", "\xE2\x9C\x93 zelvane /opt/z/zelvane mcp"},
      {"\x1b[1;38;5;208mzelvane\x1b[m", "zelvane"},
      {"\x1b[?25l\x1b[2Kdone\x1b[?25h", "done"},
      // Window titles and links, ended by BEL, by ESC \ or by the C1 terminator.
      {"\x1b]0;qwen \xE2\x80\x94 mcp\x07list", "list"},
      {"\x1b]8;;file:///x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"a\xC2\x9D" "2;title\xC2\x9C" "b", "ab"},
      {"a\xC2\x9B" "31mb", "ab"},
      {"\x1bP+q\x1b\\x", "x"},
      {"\x1b(Bplain\x1b=", "plain"},
      // An unfinished sequence at the end goes; what is not a sequence stays.
      {"text\x1b]0;never ended", "text"},
      {"text\x1b", "text"},
      {"\x1b[12", ""},
      {"10%\r100%\r\n", "10%\r100%\r\n"},
      {"bell\x07", "bell\x07"},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_client_output(c.in), c.out) << c.in;
}

TEST(OutputExcerpt, KeepsTheEndsOfALongOutputAndShowsNoControl) {
  std::string many;
  for (int i = 1; i <= 200000; ++i) many += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(output_excerpt(many),
            "line 1\nline 2\nline 3\nline 4\n[... 199992 more lines ...]\n"
            "line 199997\nline 199998\nline 199999\nline 200000");
  EXPECT_EQ(output_excerpt("  one\r\ntwo\r\n\n"), "one\ntwo");
  EXPECT_EQ(output_excerpt("a\x07" "b\rc\x1b"), "a\\x07b\\x0dc\\x1b");
  const std::string wide(3 * 1024 * 1024, 'x');
  EXPECT_EQ(output_excerpt(wide), std::string(kExcerptLineChars, 'x') + "...");
  // A cut never splits a character.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  const std::string cut = output_excerpt(accents);
  EXPECT_EQ(cut.size(), 2 * kExcerptLineChars + 3);
  EXPECT_EQ(output_word("/x/zel\nvane\x07"), "/x/zel\\x0avane\\x07");
}

}  // namespace
}  // namespace zelvane::clients
