// The position-keeping JSONC reader: member offsets, refusals with their
// bytes, the strip to plain JSON and line indents.
#include "clients/jsonc.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvane::clients {
namespace {

std::string refusal(const std::string& reason, size_t at) {
  return "this file is not valid JSON, so Zelvane will not touch it: " + reason + " at byte " + std::to_string(at);
}

Result<ObjectScan, std::string> object_of(std::string_view text) {
  JsoncReader reader(text);
  if (auto b = reader.skip_blank(); !b) return Err(b.error());
  return reader.scan_object();
}

TEST(JsoncReader, ObjectPositions) {
  auto empty = object_of("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->members.empty());
  EXPECT_EQ(empty->open, 0u);
  EXPECT_EQ(empty->close, 1u);
  EXPECT_FALSE(empty->trailing_comma);

  auto trailing = object_of(R"({"a": 1,})");
  ASSERT_TRUE(trailing.ok());
  ASSERT_EQ(trailing->members.size(), 1u);
  EXPECT_EQ(trailing->members[0].key, "a");
  EXPECT_EQ(trailing->members[0].key_pos, 1u);
  EXPECT_EQ(trailing->members[0].value_start, 6u);
  EXPECT_EQ(trailing->members[0].value_end, 7u);
  EXPECT_TRUE(trailing->trailing_comma);
  EXPECT_EQ(trailing->comma, 7u);

  auto commented = object_of("{\"a\": 1 // note\n}");
  ASSERT_TRUE(commented.ok());
  EXPECT_EQ(commented->members[0].value_end, 7u);
  EXPECT_FALSE(commented->trailing_comma);

  auto block = object_of(R"({"a": 1, /* note */ })");
  ASSERT_TRUE(block.ok());
  EXPECT_TRUE(block->trailing_comma);

  auto twice = object_of(R"({"k": [1, {"x": "\u00e9"}], "k": tru})");
  ASSERT_TRUE(twice.ok());
  ASSERT_EQ(twice->members.size(), 2u);
  EXPECT_EQ(twice->members[1].key, "k");
  EXPECT_EQ(twice->members[0].value_end, 26u);
}

TEST(JsoncReader, Refusals) {
  struct Case {
    std::string text;
    std::string reason;
    size_t at;
  };
  const Case cases[] = {
      {R"({"a" 1})", "expected `:`", 5},
      {R"({"a": 1)", "expected `,` or `}`", 7},
      {"{", "an unclosed object", 1},
      {R"({"a": +1})", "expected a value", 6},
      {"/* open", "an unclosed comment", 7},
      {"{} /", "a stray `/`", 3},
      {"{/x}", "a stray `/`", 1},
      {"{,}", "expected a key", 1},
      {R"({"a": 1,,})", "expected a key", 8},
      {R"({"a": [,]})", "expected a value", 7},
      {R"({"a": [1 2]})", "expected `,` or `]`", 9},
      {"\xEF\xBB\xBF{}", "expected `{`", 0},
      {R"({"a)", "an unterminated string", 3},
      {"{\"a\\", "an unterminated string", 5},
      {"{\"a\\qb\": 1}", "invalid escape at line 1 column 4", 7},
      {"{\"a\nb\": 1}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto scan = object_of(c.text);
    if (scan.ok()) {
      // Some faults lie after the object (a stray `/` at the end).
      JsoncReader reader(c.text);
      ASSERT_TRUE(reader.skip_blank().ok());
      ASSERT_TRUE(reader.scan_object().ok());
      auto rest = reader.skip_blank();
      ASSERT_FALSE(rest.ok());
      EXPECT_EQ(rest.error(), refusal(c.reason, c.at));
      continue;
    }
    EXPECT_EQ(scan.error(), refusal(c.reason, c.at));
  }
}

TEST(JsoncReader, InvalidUtf8KeyIsRefused) {
  auto scan = object_of("{\"\xC3\x28\": 1}");
  ASSERT_FALSE(scan.ok());
  EXPECT_NE(scan.error().find("at byte 5"), std::string::npos) << scan.error();
}

TEST(JsoncReader, NestingIsBounded) {
  auto nested = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += "}";
    return text;
  };
  EXPECT_TRUE(object_of(nested(256)).ok());
  auto deep = object_of(nested(300));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), refusal("nesting deeper than 256", 256 * 5));
  std::string lists = "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}";
  auto deep_lists = object_of(lists);
  ASSERT_FALSE(deep_lists.ok());
  EXPECT_EQ(deep_lists.error(), refusal("nesting deeper than 256", 5 + 255));
}

TEST(StripJsonc, GivesPlainJson) {
  struct Case {
    std::string text;
    std::string plain;
  };
  const Case cases[] = {
      {"{\"a\": [1, 2,], // x\n}", R"({"a":[1,2]})"},
      {"{\"a /* not */\": \"//\",}", R"({"a /* not */":"//"})"},
      {"[1,\r\n 2 , ]", "[1,2]"},
      {"{\"a\": 1,", R"({"a":1)"},
  };
  for (const Case& c : cases) {
    auto plain = strip_jsonc(c.text);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, c.plain);
  }
  EXPECT_EQ(strip_jsonc("{\"a\": 1 /* x").error(), refusal("an unclosed comment", 12));
}

TEST(LineIndent, IsTheRunOfBlanksBeforeTheOffset) {
  EXPECT_EQ(line_indent("{\n    \"a\": 1\n}", 6), "    ");
  EXPECT_EQ(line_indent(R"({ "a": 1 })", 2), "");
  EXPECT_EQ(line_indent("x\n\t  \"a\"", 5), "\t  ");
  EXPECT_EQ(line_indent("  a", 1), " ");
  EXPECT_EQ(line_indent("   ", 0), "");
}

}  // namespace
}  // namespace zelvane::clients
