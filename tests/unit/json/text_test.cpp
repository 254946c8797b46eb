// Whole JSON texts read into values, and the two printed forms.
#include "json/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvane {
namespace {

// The spaces of the input are gone from the dump, but z still comes before a: an object type that
// sorted its keys would fail here.
TEST(JsonText, ReadsNestedValuesKeepingMemberOrder) {
  auto v = parse_json_text(R"( {"z": [1, -2, 2.5, "x", true, null, {}], "a": {"b": []}} )");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->dump(), R"({"z":[1,-2,2.5,"x",true,null,{}],"a":{"b":[]}})");
}

// The second a writes into the slot the first one made, so 1 becomes 3 and a is still printed
// ahead of b.
TEST(JsonText, ARepeatedKeyKeepsItsFirstPlaceAndTheLaterValue) {
  auto v = parse_json_text(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->dump(), R"({"a":3,"b":2})");
}

TEST(JsonText, RefusalsNameTheParsersMessageAndPosition) {
  // Columns count from 1: in {"a":1,} the refused brace is byte 8. Empty input gives column 0, and
  // the bad byte in column 2 is reported at the closing quote, column 3.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1]\n x", "trailing characters at line 2 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(JsonText, NestingBeyondTheBudgetIsRefusedWithoutRecursion) {
  std::string deep(100000, '[');
  auto v = parse_json_text(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonText, AValueBudgetCountsEveryValueAndRefusesTheOneTooMany) {
  // The object, the array, 1, {} and "x" count, keys do not. With a budget of 4 the refusal falls
  // on column 17, the opening quote of "x".
  const std::string text = R"({"a":[1,{}],"b":"x"})";  // five values
  EXPECT_TRUE(read_json_text(text, 5).ok());
  auto refused = read_json_text(text, 4);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "too many values at line 1 column 17");
}

TEST(JsonText, PrettyFormIndentsByTwoSpaces) {
  auto v = parse_json_text(R"({"a":[1,{"b":"c"}],"d":{},"e":[]})");
  ASSERT_TRUE(v.ok());
  auto text = json_pretty_text(*v);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"c\"\n    }\n  ],\n  \"d\": {},\n  \"e\": []\n}");
}

TEST(JsonText, PrettyFormRefusesInvalidUtf8AndCompactFormReplacesIt) {
  // The value is built directly because parse_json_text refuses this byte. The compact form prints
  // U+FFFD in its place.
  nlohmann::ordered_json v = std::string("a\xff");
  EXPECT_FALSE(json_pretty_text(v).ok());
  EXPECT_EQ(json_compact_text(v), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonText, NestingPastTheReadersBudgetIsSeenAnywhereOutsideStrings) {
  const auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Depth 128 passes and 129 does not. Brackets in strings are ignored, even after an escaped
  // quote, and closing brackets lower the depth, so two runs of 100 never add up to 200.
  const std::pair<std::string, bool> cases[] = {
      {nested(128), false},
      {nested(129), true},
      {R"({"skipped": )" + nested(129) + "}", true},
      {"\"" + std::string(200, '[') + "\"", false},
      {R"(["\")" + std::string(200, '{') + "\"]", false},
      {nested(100) + nested(100), false},
  };
  for (const auto& [text, deep] : cases) EXPECT_EQ(json_nests_too_deep(text), deep) << text.substr(0, 40);
}

}  // namespace
}  // namespace zelvane
