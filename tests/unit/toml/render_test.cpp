// Rendering of reading errors: line, column, the offending line and carets.
#include <gtest/gtest.h>

#include "toml/document.h"
#include "toml/read_error.h"

namespace zelvane::toml {
namespace {

TEST(TomlRender, UnsignedFieldGivenANegativeNumber) {
  // The autopilot-file example: [fork], check, then timeout_seconds = -5.
  const std::string text = "[fork]\ncheck = \"make test\"\ntimeout_seconds = -5\n";
  auto doc = parse_toml_document(text);
  ASSERT_TRUE(doc.ok());
  const TomlNode& value = *doc->root->find("fork")->find("timeout_seconds");
  auto r = read_toml_u64(value);
  ASSERT_FALSE(r.ok());
  TomlReadError e = r.error();
  e.text = std::make_shared<const std::string>(text);
  EXPECT_EQ(render_toml_error(e),
            "TOML parse error at line 3, column 19\n"
            "  |\n"
            "3 | timeout_seconds = -5\n"
            "  |                   ^^\n"
            "invalid value: integer `-5`, expected u64\n");
}

TEST(TomlRender, WithoutPositionShowsTheKeyPath) {
  TomlReadError e("missing field `id`");
  e.key_path = {"task", "x"};
  EXPECT_EQ(render_toml_error(e), "missing field `id`\nin `task.x`\n");
  EXPECT_EQ(render_toml_error(TomlReadError("oops")), "oops\n");
}

TEST(TomlRender, LastLineWithoutLineFeedAndEmptyPosition) {
  TomlReadError e("expected a value", Span{4, 4});
  e.text = std::make_shared<const std::string>("a = ");
  EXPECT_EQ(render_toml_error(e),
            "TOML parse error at line 1, column 5\n"
            "  |\n"
            "1 | a = \n"
            "  |     ^\n"
            "expected a value\n");
}

TEST(TomlRender, ColumnCountsCharactersAndWideLineNumbers) {
  std::string text(9, '\n');
  text += "k = \"\xC3\xA9\xC3\xA9\" x\n";
  auto doc = parse_toml_document(text);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(render_toml_error(doc.error()),
            "TOML parse error at line 10, column 10\n"
            "   |\n"
            "10 | k = \"\xC3\xA9\xC3\xA9\" x\n"
            "   |          ^\n"
            "expected a newline or the end of the document\n");
}

}  // namespace
}  // namespace zelvane::toml
