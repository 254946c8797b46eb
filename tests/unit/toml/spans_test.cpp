// Every key, value, header and statement keeps the bytes it came from, so an
// editor can splice the text.
#include <gtest/gtest.h>

#include "toml/parser.h"

namespace zelvane::toml {
namespace {

const char* kSample =
    "# a sample\n"
    "title = \"Plan \\u00e9\"   # trailing\n"
    "'quoted key' = 'lit'\n"
    "site.\"google.com\" = true\n"
    "nums = [ 1, 0x1F, -2.5e3 ,\n  inf ]\n"
    "when = 1979-05-27 07:32:00Z\n"
    "inline = { a = 1, b.c = \"\"\"x\"\"\" }\n"
    "\n"
    "[server . \"alpha\"]\n"
    "ip = \"10.0.0.1\"\r\n"
    "multi = '''\nline\n'''\n"
    "[[task]]\n"
    "id = \"a\"\n"
    "[[task]]\n"
    "id = \"b\"\n";

struct Seen {
  std::string key;
  std::string value;
  std::string statement;
};

void collect(const std::string& text, const TomlNode& table, std::vector<Seen>& out) {
  for (const auto& [k, e] : table.entries) {
    const auto bytes = [&](Span s) { return text.substr(s.begin, s.size()); };
    out.push_back({bytes(e.key), bytes(e.value->span), bytes(e.statement)});
    if (e.value->kind == NodeKind::kTable) collect(text, *e.value, out);
    if (e.value->kind == NodeKind::kArray) {
      for (const auto& item : e.value->items) {
        out.push_back({"", bytes(item->span), ""});
        if (item->kind == NodeKind::kTable) collect(text, *item, out);
      }
    }
  }
}

TEST(TomlSpans, EveryKeyAndValueCoversItsSourceText) {
  const std::string text = kSample;
  auto doc = parse_toml_document(text);
  ASSERT_TRUE(doc.ok()) << render_toml_error(doc.error());
  EXPECT_EQ(doc->root->span, (Span{0, text.size()}));
  std::vector<Seen> seen;
  collect(text, *doc->root, seen);
  const std::vector<Seen> want = {
      {"inline", "{ a = 1, b.c = \"\"\"x\"\"\" }", "inline = { a = 1, b.c = \"\"\"x\"\"\" }"},
      {"a", "1", "a = 1"},
      {"b", "b", "b.c = \"\"\"x\"\"\""},
      {"c", "\"\"\"x\"\"\"", "b.c = \"\"\"x\"\"\""},
      {"nums", "[ 1, 0x1F, -2.5e3 ,\n  inf ]", "nums = [ 1, 0x1F, -2.5e3 ,\n  inf ]"},
      {"", "1", ""},
      {"", "0x1F", ""},
      {"", "-2.5e3", ""},
      {"", "inf", ""},
      {"'quoted key'", "'lit'", "'quoted key' = 'lit'"},
      {"server", "server", "[server . \"alpha\"]"},
      {"\"alpha\"", "[server . \"alpha\"]", "[server . \"alpha\"]"},
      {"ip", "\"10.0.0.1\"", "ip = \"10.0.0.1\""},
      {"multi", "'''\nline\n'''", "multi = '''\nline\n'''"},
      {"site", "site", "site.\"google.com\" = true"},
      {"\"google.com\"", "true", "site.\"google.com\" = true"},
      {"task", "[[task]]", "[[task]]"},
      {"", "[[task]]", ""},
      {"id", "\"a\"", "id = \"a\""},
      {"", "[[task]]", ""},
      {"id", "\"b\"", "id = \"b\""},
      {"title", "\"Plan \\u00e9\"", "title = \"Plan \\u00e9\""},
      {"when", "1979-05-27 07:32:00Z", "when = 1979-05-27 07:32:00Z"},
  };
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].key, want[i].key) << i;
    EXPECT_EQ(seen[i].value, want[i].value) << i;
    EXPECT_EQ(seen[i].statement, want[i].statement) << i;
  }
  EXPECT_EQ(doc->root->find("title")->text, "Plan \xC3\xA9");
  EXPECT_EQ(doc->root->find("server")->find("alpha")->find("multi")->text, "line\n");
}

TEST(TomlSpans, ATableOpenedAfterItsSubTableTakesItsOwnHeader) {
  const std::string text = "[a.b]\nx = 1\n[a]\ny = 2\n";
  auto doc = parse_toml_document(text);
  ASSERT_TRUE(doc.ok());
  const auto& entry = doc->root->entries.at("a");
  EXPECT_EQ(text.substr(entry.statement.begin, entry.statement.size()), "[a]");
  EXPECT_EQ(text.substr(entry.value->span.begin, entry.value->span.size()), "[a]");
}

}  // namespace
}  // namespace zelvane::toml
