// The length bound read from a pattern's text: exact on the constructs it
// knows (each case's text is a shortest match, checked by the engine), and 0
// on anything it does not, never too high.
#include "records/pattern_min_bytes.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "records/compiled_in.h"

namespace zelvane::toml {
namespace {

TEST(PatternMinBytes, EachConstructCountsItsFewestBytes) {
  struct Case {
    std::string pattern;
    std::string shortest;  // a match of the pattern as short as any
  };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {"a.c", "a-c"},
      {"[A-Z0-9 ]*x", "x"},
      {"[]a]b", "]b"},
      {"[^\\s\"'`,;]{3,}", "abc"},
      {"[[:alpha:]\\]]+", "]"},
      {"\\bxox[ab]-[A-Za-z0-9-]{10,}", "xoxa-0123456789"},
      {"(AKIA|ASIA)[A-Z0-9]{16}\\b", "AKIA0123456789ABCDEF"},
      {"(?:long|s)?tail", "tail"},
      {"(?i)\\b(?:pwd|password)\\s*[:=]\\s*([^\\s]{4,})", "pwd=abcd"},
      {"(?P<n>ab|c)d+?", "cd"},
      {"^\\pL\\p{Latin}\\x41\\x{42}\\.$", "aaAB."},
      {"x{2}y{1,3}z?", "xxy"},
      {"a|", ""},
      {"(?i)", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_min_bytes(c.pattern), c.shortest.size()) << c.pattern;
    EXPECT_TRUE(RE2::FullMatch(c.shortest, c.pattern)) << c.pattern;
  }
  // A character counts one byte whatever its own length: under (?i) it may
  // match a shorter one ("ſ" matches "s").
  EXPECT_EQ(pattern_min_bytes("ſ"), 1u);
  EXPECT_TRUE(RE2::FullMatch("s", "(?i)ſ"));
}

TEST(PatternMinBytes, UnknownOrMalformedTextGivesZero) {
  for (std::string pattern : {"\\Qabc\\E", "a\\1", "a**", "{3}a", "a{,3}b", "(ab", "ab)", "[ab", "a\\"})
    EXPECT_EQ(pattern_min_bytes(pattern), 0u) << pattern;
}

// Every compiled-in secret rule is read in full, so each one skips the texts
// too short for it.
TEST(PatternMinBytes, EverySecretRuleHasABound) {
  const SecretRuleSet& rules = secret_rule_set();
  ASSERT_TRUE(rules.ok()) << rules.error();
  for (const auto& rule : *rules) {
    EXPECT_GT(rule.min_bytes, 0u) << rule.id;
    EXPECT_EQ(rule.min_bytes, pattern_min_bytes(rule.pattern->text())) << rule.id;
  }
}

}  // namespace
}  // namespace zelvane::toml
