// The regular expression engine, as this program links it in and as the
// Python module loads it from its shared object: both give the same answers.
#include "platform/regex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zelvane::platform {
namespace {

std::vector<const RegexEngine*> engines() {
  std::vector<const RegexEngine*> all{&regex_engine()};
#ifdef ZELVANE_REGEX_ENGINE_LIBRARY
  auto loaded = load_regex_engine(ZELVANE_REGEX_ENGINE_LIBRARY);
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  if (loaded.ok()) all.push_back(*loaded);
#endif
  return all;
}

TEST(Regex, FoundAnywhereInTheText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } cases[] = {
      {"a+b", "xxaab", true}, {"a+b", "ba", false}, {"(?i)push\\s+--force", "GIT PUSH  --FORCE", true},
      {"^rm", "x rm", false}, {"", "", true},
  };
  for (const RegexEngine* engine : engines()) {
    for (const auto& c : cases) {
      auto compiled = engine->compile(c.pattern);
      ASSERT_TRUE(compiled->ok()) << c.pattern;
      EXPECT_EQ(engine->found(*compiled, c.text), c.found) << c.pattern << " in " << c.text;
    }
  }
}

TEST(Regex, APatternThatDoesNotParseKeepsItsError) {
  for (const RegexEngine* engine : engines()) {
    for (const char* bad : {"(", "[a", "a**", "\\"}) {
      auto compiled = engine->compile(bad);
      EXPECT_FALSE(compiled->ok()) << bad;
      auto why = engine->syntax_error(bad);
      ASSERT_TRUE(why.has_value()) << bad;
      EXPECT_EQ(*why, compiled->error());
    }
    EXPECT_FALSE(engine->syntax_error("a(b|c)*").has_value());
  }
}

TEST(Regex, MatchFillsTheGroupsFromAPosition) {
  const std::string text = "k= k=vv";
  for (const RegexEngine* engine : engines()) {
    auto pattern = engine->compile("k=(v+)?");
    std::string_view groups[2];
    ASSERT_TRUE(engine->match(*pattern, text, 0, groups));
    EXPECT_EQ(groups[0].data() - text.data(), 0);
    EXPECT_EQ(groups[0], "k=");
    EXPECT_EQ(groups[1].data(), nullptr);
    ASSERT_TRUE(engine->match(*pattern, text, 1, groups));
    EXPECT_EQ(groups[0].data() - text.data(), 3);
    EXPECT_EQ(groups[1], "vv");
    EXPECT_FALSE(engine->match(*pattern, text, 4, groups));
  }
}

TEST(Regex, SetsFindEveryPatternInOnePass) {
  const std::vector<std::string_view> patterns{"ab", "c+d", "^z"};
  for (const RegexEngine* engine : engines()) {
    auto set = engine->compile_set(patterns);
    ASSERT_NE(set, nullptr);
    std::vector<int> matched;
    EXPECT_EQ(engine->match_set(*set, "xx ccd ab", &matched), SetMatch::kSome);
    std::sort(matched.begin(), matched.end());  // the set gives no order
    EXPECT_EQ(matched, (std::vector<int>{0, 1}));
    EXPECT_EQ(engine->match_set(*set, "zab", nullptr), SetMatch::kSome);
    EXPECT_EQ(engine->match_set(*set, "xz", nullptr), SetMatch::kNone);
    const std::vector<std::string_view> bad{"ab", "("};
    EXPECT_EQ(engine->compile_set(bad), nullptr);
  }
}

TEST(Regex, LoadingFailsWithTheLoadersReason) {
  auto missing = load_regex_engine("/nonexistent/libzelvane_re2.so");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("/nonexistent/libzelvane_re2.so"), std::string::npos) << missing.error();
  auto other = load_regex_engine("libm.so.6");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "libm.so.6: `zelvane_regex_engine` is missing");
}

}  // namespace
}  // namespace zelvane::platform
