// The `tools` command's own refusals (the parser lets only the three words
// through; other callers may pass anything).
#include "commands/tools.h"

#include <gtest/gtest.h>

#include <string>

#include "json/text.h"

namespace zelvane::commands {
namespace {

TEST(ToolsCommand, FormatWordsIgnoreAsciiCaseAndPrintTwoSpaceJson) {
  StringOutput out;
  ASSERT_TRUE(tools_command(out, "Gemini").ok());
  ASSERT_EQ(out.text().back(), '\n');
  EXPECT_EQ(out.text().rfind("{\n  \"functionDeclarations\": [\n    {\n      \"name\": \"zelvane_put\",", 0), 0u);
  auto parsed = parse_json_text(out.text());
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["functionDeclarations"].size(), 16u);
}

TEST(ToolsCommand, AnUnknownFormatIsNamedAsWritten) {
  for (const char* word : {"", "Claude", "openai "}) {
    StringOutput out;
    auto status = tools_command(out, word);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(),
              "unknown format `" + std::string(word) + "`; expected openai, anthropic or gemini");
    EXPECT_EQ(out.text(), "");
  }
}

}  // namespace
}  // namespace zelvane::commands
