// The tool table: order, schema shapes and the exact description texts.
#include "tools/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/dispatch.h"
#include "tools/session.h"
#include "tools/vendor.h"

namespace zelvane::tools {
namespace {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char* const kBranchNote =
    "Omit `branch` unless you mean a branch other than the one you are on; every result says which that is, in "
    "`current_branch`.";

TEST(ToolTable, SixteenToolsInTableOrder) {
  std::vector<std::string_view> expected = {
      "zelvane_put",      "zelvane_get",      "zelvane_delete", "zelvane_list", "zelvane_search", "zelvane_fork",
      "zelvane_checkout", "zelvane_merge",    "zelvane_discard", "zelvane_branches", "zelvane_log", "zelvane_at",
      "zelvane_resume",   "zelvane_task",     "zelvane_handoff", "zelvane_diff"};
  EXPECT_EQ(tool_names(), expected);
  EXPECT_EQ(tool_definitions().size(), 16u);
}

TEST(ToolTable, EveryToolOfTheTableHasAnArmAndNoOtherNameDoes) {
  auto session = new_tool_session(store_new("main"));
  for (auto name : tool_names()) {
    auto outcome = dispatch_tool(*session, name, ordered_json::object());
    EXPECT_TRUE(outcome.ok() || outcome.error().kind() != ToolErrorKind::UnknownTool) << name;
  }
  for (std::string_view name : {"zelvane_", "zelvane_puts", "put", ""}) {
    auto outcome = dispatch_tool(*session, name, ordered_json::object());
    ASSERT_FALSE(outcome.ok()) << name;
    EXPECT_EQ(outcome.error().kind(), ToolErrorKind::UnknownTool) << name;
  }
}

TEST(ToolTable, DescriptionsAreExactToTheByte) {
  std::string note = kBranchNote;
  EXPECT_EQ(note.size(), 123u);
  for (const auto& d : tool_definitions()) {
    bool has_note = d.name == "zelvane_get" || d.name == "zelvane_delete" || d.name == "zelvane_list" ||
                    d.name == "zelvane_search" || d.name == "zelvane_log" || d.name == "zelvane_at" ||
                    d.name == "zelvane_resume" || d.name == "zelvane_task" || d.name == "zelvane_handoff";
    EXPECT_EQ(ends_with(d.description, " " + note), has_note) << d.name;
  }
  EXPECT_EQ(find_tool("zelvane_fork")->description.size(), 604u);
  EXPECT_EQ(find_tool("zelvane_put")->description.size(), 1046u);
  EXPECT_TRUE(ends_with(find_tool("zelvane_put")->description, "no need to read the key back to check."));
  EXPECT_TRUE(ends_with(find_tool("zelvane_get")->description, "in `current_branch`."));
  for (const char* name : {"zelvane_fork", "zelvane_checkout", "zelvane_branches"})
    EXPECT_NE(find_tool(name)->description.find("\xE2\x80\x94"), std::string::npos) << name;
}

TEST(ToolTable, SchemasHaveTypePropertiesRequiredAndNoLimitKeywords) {
  for (const auto& d : tool_definitions()) {
    EXPECT_EQ(keys_of(d.input_schema), (std::vector<std::string>{"type", "properties", "required"})) << d.name;
    std::string text = d.input_schema.dump();
    for (const char* keyword : {"additionalProperties", "$schema", "\"default\"", "minimum", "maximum",
                                "pattern", "format"})
      EXPECT_EQ(text.find(keyword), std::string::npos) << d.name << " " << keyword;
  }
  EXPECT_EQ(find_tool("zelvane_branches")->input_schema.dump(), R"({"type":"object","properties":{},"required":[]})");
  EXPECT_EQ(find_tool("zelvane_list")->input_schema["required"], Json::array());
  Json task = find_tool("zelvane_task")->input_schema;
  EXPECT_EQ(task["required"].dump(), R"(["action"])");
  EXPECT_EQ(task["properties"]["action"]["enum"].dump(),
            R"(["add","plan","claim","renew","release","done","list"])");
  EXPECT_EQ(task["properties"]["status"]["enum"].dump(),
            R"(["ready","blocked","open","claimed","done","unfinished","all"])");
  Json items = task["properties"]["tasks"]["items"];
  EXPECT_EQ(keys_of(items["properties"]),
            (std::vector<std::string>{"id", "title", "detail", "depends_on", "accept", "timeout_seconds"}));
  EXPECT_EQ(items["required"].dump(), R"(["id","title"])");
  EXPECT_EQ(find_tool("zelvane_merge")->input_schema["properties"]["policy"]["enum"].dump(),
            R"(["fail","ours","theirs"])");
  EXPECT_EQ(find_tool("zelvane_put")->input_schema["properties"]["embedding"].dump(),
            R"({"type":"array","description":"Optional vector for similarity search. Every embedding in one )"
            R"(database must have the same length.","items":{"type":"number"}})");
}

TEST(ToolTable, FindToolMatchesExactNamesOnly) {
  EXPECT_EQ(find_tool("zelvane_put")->name, "zelvane_put");
  for (const char* name : {"Zelvane_put", "zelvane_put ", "", "put"}) EXPECT_FALSE(find_tool(name)) << name;
}

TEST(VendorFormats, ShapesKeysAndOrder) {
  auto table = tool_definitions();
  Json openai = vendor_tool_list(table, ToolFormat::kOpenai);
  Json anthropic = vendor_tool_list(table, ToolFormat::kAnthropic);
  Json gemini = vendor_tool_list(table, ToolFormat::kGemini);
  ASSERT_TRUE(openai.is_array());
  ASSERT_TRUE(anthropic.is_array());
  ASSERT_EQ(keys_of(gemini), std::vector<std::string>{"functionDeclarations"});
  Json declarations = gemini["functionDeclarations"];
  ASSERT_EQ(openai.size(), 16u);
  ASSERT_EQ(anthropic.size(), 16u);
  ASSERT_EQ(declarations.size(), 16u);
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(keys_of(openai[i]), (std::vector<std::string>{"type", "name", "description", "parameters"}));
    EXPECT_EQ(openai[i]["type"], "function");
    EXPECT_EQ(keys_of(anthropic[i]), (std::vector<std::string>{"name", "description", "input_schema"}));
    EXPECT_EQ(keys_of(declarations[i]), (std::vector<std::string>{"name", "description", "parameters"}));
    EXPECT_EQ(openai[i]["name"], std::string(table[i].name));
    EXPECT_EQ(openai[i]["parameters"].dump(), table[i].input_schema.dump());
    EXPECT_EQ(anthropic[i]["input_schema"].dump(), table[i].input_schema.dump());
    EXPECT_EQ(declarations[i]["description"], table[i].description);
  }
}

TEST(VendorFormats, FormatWordsIgnoreAsciiCase) {
  EXPECT_EQ(parse_tool_format("OpenAI"), ToolFormat::kOpenai);
  EXPECT_EQ(parse_tool_format("anthropic"), ToolFormat::kAnthropic);
  EXPECT_EQ(parse_tool_format("GEMINI"), ToolFormat::kGemini);
  for (const char* word : {"", "claude", "openai ", "gemini-pro"}) EXPECT_FALSE(parse_tool_format(word)) << word;
}

}  // namespace
}  // namespace zelvane::tools
