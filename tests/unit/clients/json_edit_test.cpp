// Position-keeping edits: each changes one place and keeps every other byte.
#include "clients/json_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvane::clients {
namespace {

const Json kEntry = Json::parse(R"({"command": "P", "args": ["mcp"]})");

std::string inserted(const std::string& text, const std::string& unit = "  ") {
  auto top = read_top_object(text);
  EXPECT_TRUE(top.ok()) << (top.ok() ? "" : top.error());
  auto out = insert_member(text, *top, "zelvane", kEntry, unit);
  EXPECT_TRUE(out.ok());
  return *out;
}

TEST(JsonEdit, IndentUnit) {
  EXPECT_EQ(indent_unit_of("{\n    \"a\": 1\n}"), "    ");
  EXPECT_EQ(indent_unit_of("{\r\n\t\"a\": 1\r\n}"), "\t");
  EXPECT_EQ(indent_unit_of("{\"a\": 1}"), "  ");
  EXPECT_EQ(indent_unit_of("x\n   \r\n  y"), "   ");
}

TEST(JsonEdit, OwnServerName) {
  std::vector<ObjectMember> members{{"zelvane-dev", 0, 0, 0}, {"Zelvane", 1, 0, 0}, {"zelvane", 2, 0, 0},
                                    {"zelvane", 3, 0, 0}};
  ASSERT_NE(is_own_server_name(members), nullptr);
  EXPECT_EQ(is_own_server_name(members)->key_pos, 2u);
  EXPECT_EQ(is_own_server_name({}), nullptr);
}

TEST(JsonEdit, InsertMember) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"{}", "{\n  \"zelvane\": {\n    \"command\": \"P\",\n    \"args\": [\n      \"mcp\"\n    ]\n  }\n}"},
      {"{ /* only */ }", "{\n  \"zelvane\": {\n    \"command\": \"P\",\n    \"args\": [\n      \"mcp\"\n    ]\n  }\n}"},
      {"{\n  \"a\": 1,\n}",
       "{\n  \"a\": 1,\n  \"zelvane\": {\n    \"command\": \"P\",\n    \"args\": [\n      \"mcp\"\n    ]\n  },\n}"},
      {"{\r\n  \"a\": 1 // keep\r\n}",
       "{\r\n  \"a\": 1,\r\n  \"zelvane\": {\r\n    \"command\": \"P\",\r\n    \"args\": [\r\n      \"mcp\"\r\n"
       "    ]\r\n  } // keep\r\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(inserted(c.text), c.want);
  }
}

TEST(JsonEdit, InsertIntoNestedObjectLinesUpUnderTheKey) {
  const std::string text = "{\n    \"mcpServers\": {\n        \"x\": {\n            \"command\": \"y\"\n        }\n    }\n}\n";
  auto top = read_top_object(text);
  ASSERT_TRUE(top.ok());
  JsoncReader reader(text);
  reader.set_pos(top->members[0].value_start);
  auto servers = reader.scan_object();
  ASSERT_TRUE(servers.ok());
  auto out = insert_member(text, *servers, "zelvane", kEntry, indent_unit_of(text));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            "{\n    \"mcpServers\": {\n        \"x\": {\n            \"command\": \"y\"\n        },\n"
            "        \"zelvane\": {\n            \"command\": \"P\",\n            \"args\": [\n"
            "                \"mcp\"\n            ]\n        }\n    }\n}\n");
}

TEST(JsonEdit, TopObjectRefusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"[1]", "this file's top level is not a JSON object"},
      {"// only a comment\n", "this file's top level is not a JSON object"},
      {"\xEF\xBB\xBF[1]", "this file's top level is not a JSON object"},
      {"{} stray", "this file has text after its top-level object"},
      {"/* x", "this file is not valid JSON, so Zelvane will not touch it: an unclosed comment at byte 4"},
  };
  for (const Case& c : cases) {
    auto top = read_top_object(c.text);
    ASSERT_FALSE(top.ok()) << c.text;
    EXPECT_EQ(top.error(), c.error);
  }
  EXPECT_TRUE(read_top_object("{\"mcpServers\": {}} // tail").ok());
  // A byte-order mark is read past; the positions still count it.
  auto marked = read_top_object("\xEF\xBB\xBF{\"a\": 1}");
  ASSERT_TRUE(marked.ok());
  EXPECT_EQ(marked->open, 3u);
  EXPECT_EQ(marked->members.at(0).key_pos, 4u);
}

TEST(JsonEdit, Lists) {
  const std::string text = R"({"a": [1, 2,], "b": [], "c": [1 2], "d": [1,)";
  auto two = read_list_at(text, 6);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->elements.size(), 2u);
  EXPECT_TRUE(two->trailing_comma);
  EXPECT_EQ(two->comma, 11u);
  EXPECT_EQ(read_list_at(text, 0).error(), "expected a list");
  EXPECT_EQ(read_list_at(text, 29).error(), "expected `,` or `]` in a list");
  EXPECT_EQ(read_list_at(text, 41).error(), "an unclosed list");

  auto appended = append_element(text, *two, Json(3), "  ");
  ASSERT_TRUE(appended.ok());
  EXPECT_EQ(appended->substr(0, 20), "{\"a\": [1, 2,\n3,], \"b");
  auto empty = read_list_at(text, 20);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(append_element(text, *empty, Json(3), "  ")->substr(15, 16), "\"b\": [\n  3\n], \"c");

  EXPECT_EQ(remove_element("[1, 2, 3]", *read_list_at("[1, 2, 3]", 0), 0), "[2, 3]");
  EXPECT_EQ(remove_element("[1, 2, 3]", *read_list_at("[1, 2, 3]", 0), 2), "[1, 2]");
  EXPECT_EQ(*replace_element("  [1, 2]", {3, 4}, Json::parse("[7]"), "  "), "  [[\n    7\n  ], 2]");
}

TEST(JsonEdit, RemoveMember) {
  const std::string one = "{ /* c */ \"a\": 1 }";
  EXPECT_EQ(remove_member(one, *read_top_object(one), 0), "{}");
  const std::string three = "{\"a\": 1, \"b\": 2, // c\n \"d\": 3}";
  auto scan = read_top_object(three);
  EXPECT_EQ(remove_member(three, *scan, 0), "{\"b\": 2, // c\n \"d\": 3}");
  EXPECT_EQ(remove_member(three, *scan, 2), "{\"a\": 1, \"b\": 2}");
}

TEST(JsonEdit, Fragments) {
  EXPECT_EQ(parse_fragment("{\"a\": [1,], // x\n}"), Json::parse(R"({"a":[1]})"));
  EXPECT_FALSE(parse_fragment("{\"a\": }"));
  EXPECT_EQ(*render_json_indented(Json::object(), "  ", "    "), "{}");
  EXPECT_EQ(render_json_indented(Json("\xC3\x28"), "  ", "").error().rfind("the updated JSON is not UTF-8: ", 0), 0u);
}

}  // namespace
}  // namespace zelvane::clients
