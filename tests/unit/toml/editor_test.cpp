// The format-keeping editor: exact texts for the placements that matter, every
// result checked by tomllib and against tomlkit's own edit, and a property over
// generated documents that only the edited statement changes.
#include "toml/editor.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <string>
#include <vector>

#include "persist/autopilot_file.h"
#include "toml/readers.h"
#include "toml_edit_oracle.h"

namespace zelvane::toml {
namespace {

using test::TomlEditCase;
using Json = nlohmann::ordered_json;

// Feeds TOML texts to set_autopilot_enabled and to TomlEditor, and compares the edited text byte
// for byte with the text expected. In the tests driven by a table of accepted edits, each edit is
// also collected as before, after, path and value, and the whole batch goes to
// expect_tomllib_agrees once the loop ends. Refusals are checked by their error text. The last
// test draws documents from generated_document and checks both the parsed tree and the bytes
// around the edit.
struct EnabledCase {
  const char* name;
  std::string before;
  bool value;
  std::string after;
};

// An enabled statement already at top level has its value replaced in place. Otherwise a line is
// added after the last top-level statement or, when there is none but a header follows, above the
// comments that lead into that header, with a blank line after it. The split literal in the
// byte-order-mark case is needed: without it the hex escape would run on into the e of enabled.
const std::vector<EnabledCase> kEnabledCases = {
    {"empty file", "", true, "enabled = true\n"},
    {"only comments", "# only a comment\n", false, "# only a comment\nenabled = false\n"},
    {"comment without a final line feed", "# no end", true, "# no end\nenabled = true\n"},
    {"existing value keeps its comment", "enabled = false # keep me\n", true, "enabled = true # keep me\n"},
    {"existing value of the wrong type", "enabled = \"yes\"\n", true, "enabled = true\n"},
    {"after the last top-level statement, before the tables",
     "name = 1\n\n# about the fork\n[fork]\ncheck = \"x\"\n", true,
     "name = 1\nenabled = true\n\n# about the fork\n[fork]\ncheck = \"x\"\n"},
    {"above the comments that lead into the first header",
     "# Autopilot\n\n# fork settings\n[fork]\ncheck = \"make\"\n", true,
     "# Autopilot\n\nenabled = true\n\n# fork settings\n[fork]\ncheck = \"make\"\n"},
    {"array of tables first", "[[a]]\nb = 1\n", true, "enabled = true\n\n[[a]]\nb = 1\n"},
    {"carriage returns kept, the new line ends with them too", "a = 1\r\n[fork]\r\ncheck = 'x'\r\n", true,
     "a = 1\r\nenabled = true\r\n[fork]\r\ncheck = 'x'\r\n"},
    {"after a byte-order mark", "\xEF\xBB\xBF[fork]\n", false, "\xEF\xBB\xBF" "enabled = false\n\n[fork]\n"},
    {"a multi-line string holding a header-like line",
     "note = \"\"\"\n[not a header]\n\"\"\"\n[fork]\n", true,
     "note = \"\"\"\n[not a header]\n\"\"\"\nenabled = true\n[fork]\n"},
    {"a top-level dotted key", "fork.check = \"x\"", true, "fork.check = \"x\"\nenabled = true\n"},
    {"a multi-line array with a comment after it", "x = [\n  1,\n  2,\n] # tail\n[t]\n", true,
     "x = [\n  1,\n  2,\n] # tail\nenabled = true\n[t]\n"},
};

TEST(TomlEditor, SetsTopLevelEnabledWhereTheFileExpectsIt) {
  std::vector<TomlEditCase> oracle;
  for (const auto& c : kEnabledCases) {
    auto out = set_autopilot_enabled(c.before, c.value);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
    EXPECT_EQ(*out, c.after) << c.name;
    oracle.push_back({c.before, *out, {"enabled"}, c.value});
  }
  test::expect_tomllib_agrees(oracle);
}

TEST(TomlEditor, EnabledSwitchLeavesAFileThatLoads) {
  const std::string file = "# Autopilot for this repository\n\n[follow]\ngit_branch = true\n\n[fork]\nmax_files = 3\n";
  auto out = set_autopilot_enabled(file, false);
  ASSERT_TRUE(out.ok());
  // Reads the result with the program's own autopilot reader, which shows that the new line landed
  // at top level and not inside follow or fork.
  auto shape = read_autopilot_text(*out);
  ASSERT_TRUE(shape.ok()) << render_toml_error(shape.error());
  EXPECT_EQ(shape->enabled, false);
  EXPECT_EQ(shape->fork.max_files, 3u);
  // The first call inserts the line and this one finds it there; setting the same value again must
  // give the same bytes.
  auto again = set_autopilot_enabled(*out, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *out);
}

TEST(TomlEditor, RefusesWhatItCannotEditAndChangesNothing) {
  struct Case {
    std::string text;
    std::string error_prefix;
  };
  // Both a header and a dotted key make enabled a table, and the editor refuses rather than
  // replace it.
  const std::vector<Case> cases = {
      {"enabled = = 1\n", "the autopilot file is not valid TOML: TOML parse error at line 1"},
      {"[enabled]\nx = 1\n", "`enabled` is a table, not a value"},
      {"enabled.x = 1\n", "`enabled` is a table, not a value"},
  };
  for (const auto& c : cases) {
    auto out = set_autopilot_enabled(c.text, true);
    ASSERT_FALSE(out.ok()) << c.text;
    EXPECT_EQ(out.error().substr(0, c.error_prefix.size()), c.error_prefix) << out.error();
  }
}

// The same entry as codex_members, in the form the oracle compares with; the two have to change
// together.
Json codex_entry() { return Json{{"command", "zelvane"}, {"args", Json::array({"mcp"})}}; }

std::vector<WriteValue::Member> codex_members() {
  return {{"command", WriteValue::of_string("zelvane")},
          {"args", WriteValue::of_array({WriteValue::of_string("mcp")})}};
}

TEST(TomlEditor, PutsATableUnderItsPath) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string lines = "command = \"zelvane\"\nargs = [\"mcp\"]\n";
  // A new table goes after the last one under the same parent, or else after the parent's own
  // section, with a blank line between neighbours. A table being replaced keeps its place and
  // loses its sub-tables, but comments after its last statement stay. A plain value zelvane = 1 is
  // removed from mcp_servers, and the new header follows what is left there.
  const std::vector<Case> cases = {
      {"empty file, implicit parent gets no header", "", "[mcp_servers.zelvane]\n" + lines},
      {"after the top-level keys", "model = \"o3\"\n", "model = \"o3\"\n\n[mcp_servers.zelvane]\n" + lines},
      {"without a final line feed", "model = \"o3\"", "model = \"o3\"\n\n[mcp_servers.zelvane]\n" + lines},
      {"after the last table under the parent",
       "[mcp_servers.other]\ncommand = \"x\"\n\n[profile]\na = 1\n",
       "[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.zelvane]\n" + lines + "\n[profile]\na = 1\n"},
      {"after the parent's own section", "[mcp_servers]\n\n[profile]\na = 1\n",
       "[mcp_servers]\n\n[mcp_servers.zelvane]\n" + lines + "\n[profile]\na = 1\n"},
      {"replaces a table in its place, comments after it stay",
       "[mcp_servers.zelvane]\ncommand = \"old\"\n# mine\n\n[x]\n",
       "[mcp_servers.zelvane]\n" + lines + "# mine\n\n[x]\n"},
      {"replaces a value with a table", "[mcp_servers]\nzelvane = 1\nother = 2\n",
       "[mcp_servers]\nother = 2\n\n[mcp_servers.zelvane]\n" + lines},
      {"replaces a table and its sub-tables",
       "[mcp_servers.zelvane]\ncommand = \"old\"\n[mcp_servers.zelvane.env]\nA = \"1\"\n[y]\n",
       "[mcp_servers.zelvane]\n" + lines + "[y]\n"},
  };
  std::vector<TomlEditCase> oracle;
  const std::vector<std::string> path = {"mcp_servers", "zelvane"};
  for (const auto& c : cases) {
    auto editor = TomlEditor::parse(c.before);
    ASSERT_TRUE(editor.ok()) << c.name;
    auto st = editor->set_table(path, codex_members());
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error();
    EXPECT_EQ(editor->text(), c.after) << c.name;
    oracle.push_back({c.before, editor->text(), path, codex_entry()});
  }
  test::expect_tomllib_agrees(oracle);
}

TEST(TomlEditor, TableLinesAreTheStatementsAsWritten) {
  auto editor = TomlEditor::parse(
      "[mcp_servers.zelvane]  # ours\ncommand = \"z\"   # the program\n\nargs = [\"mcp\"]\n[other]\nx = 1\n");
  ASSERT_TRUE(editor.ok());
  const std::vector<std::string> path = {"mcp_servers", "zelvane"};
  // Header, trailing comments and the blank line are left out, and the last line has no line feed,
  // unlike the output of render_toml_lines below.
  EXPECT_EQ(editor->table_lines(path), "command = \"z\"\nargs = [\"mcp\"]");
  EXPECT_EQ(editor->table_lines(std::vector<std::string>{"mcp_servers", "nothing"}), "");
  EXPECT_EQ(render_toml_lines(codex_members()), "command = \"zelvane\"\nargs = [\"mcp\"]\n");
}

TEST(TomlEditor, LooksUpWhatStandsUnderAPath) {
  auto editor = TomlEditor::parse("a = { b = 1 }\n[[c]]\n[d.e]\nf = 2\n");
  ASSERT_TRUE(editor.ok());
  using P = std::vector<std::string>;
  // The lookup stops at the inline table without going into it, so b is not reported as a value.
  // at is the index in the path where it stopped, 0 for a.
  EXPECT_EQ(editor->lookup(P{"a", "b"}).kind, ItemKind::kInlineTable);
  EXPECT_EQ(editor->lookup(P{"a", "b"}).at, 0u);
  EXPECT_EQ(editor->lookup(P{"c"}).kind, ItemKind::kArrayOfTables);
  // d has no header of its own; [d.e] alone makes it a table.
  EXPECT_EQ(editor->lookup(P{"d"}).kind, ItemKind::kTable);
  EXPECT_EQ(editor->lookup(P{"d", "e", "f"}).kind, ItemKind::kValue);
  EXPECT_EQ(editor->lookup(P{"d", "x"}).kind, ItemKind::kMissing);
  EXPECT_EQ(editor->lookup(P{"d", "x"}).at, 1u);

  const std::string before = editor->text();
  auto st = editor->set_table(P{"a", "b", "zelvane"}, codex_members());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "`a` is an inline table (`a = { ... }`), which Zelvane does not edit; write it as `[a.<name>]` "
                       "tables, one for each entry, and run this again");
  EXPECT_EQ(editor->text(), before);
}

TEST(TomlEditor, WritesValuesThatReadBack) {
  // Each member is awkward to write in some way: quotes, a backslash, control characters and
  // non-ASCII text, a key with a space and a dot, floats without a fraction that must not turn
  // into integers, an empty key and an empty table.
  const std::vector<WriteValue::Member> members = {
      {"plain", WriteValue::of_string("a \"quoted\" \\ tab\t bell\x07 é")},
      {"needs quotes.here", WriteValue::of_integer(-42)},
      {"f", WriteValue::of_float(1e22)},
      {"g", WriteValue::of_float(3.0)},
      {"t", WriteValue::of_table({{"x", WriteValue::of_bool(false)}, {"", WriteValue::of_table({})}})},
  };
  auto editor = TomlEditor::parse("");
  ASSERT_TRUE(editor.ok());
  ASSERT_TRUE(editor->set_table(std::vector<std::string>{"s"}, members).ok());
  auto again = TomlEditor::parse(editor->text());
  ASSERT_TRUE(again.ok());
  // Compares values after a second parse, so the test does not depend on which quoting or number
  // format the writer picks.
  EXPECT_TRUE(node_holds(*again->root().find("s"), WriteValue::of_table(members))) << editor->text();
}

// --- the property -----------------------------------------------------------

// A document built from generated choices: comments, blank lines, the four
// string forms, multi-line arrays with comments, inline tables, dotted keys,
// tables and arrays of tables, an `enabled` of its own or none, LF or CRLF.
std::string generated_document(const std::vector<uint8_t>& ops, bool crlf, int enabled, bool final_break) {
  std::vector<std::string> lines;
  // Pushed first, so enabled stands before any header and belongs to the top level; 0 adds none.
  if (enabled == 1) lines.push_back("enabled = false # as it was");
  if (enabled == 2) lines.push_back("# switch\nenabled=true");
  int n = 0;
  for (uint8_t op : ops) {
    // The counter grows with each op, so no two k names are equal and keys do not clash.
    const std::string k = "k" + std::to_string(n++);
    // For example, op 18 gives 18 % 13 = 5, a multi-line string whose contents look like a header
    // and an enabled statement.
    switch (op % 13) {
      case 0: lines.push_back("# note " + k); break;
      case 1: lines.push_back(""); break;
      case 2: lines.push_back(k + " = " + std::to_string(op)); break;
      case 3: lines.push_back(k + " = \"basic \\\"q\\\" \xE2\x9C\x93\""); break;
      case 4: lines.push_back(k + " = 'literal \\ x'"); break;
      case 5: lines.push_back(k + " = \"\"\"\n[looks.like.a.header]\nenabled = 1\n\"\"\""); break;
      case 6: lines.push_back(k + " = '''\n[[also]]\n'''"); break;
      case 7: lines.push_back(k + " = [\n  1, # one\n  2,\n]  # after"); break;
      case 8: lines.push_back(k + " = { a = 1, b = \"x\" }"); break;
      case 9: lines.push_back(k + ".sub.deep = true"); break;
      // Only three names are possible, so they recur and a repeat extends the same array: op 11
      // gives arr2 and op 24 gives arr0.
      case 10: lines.push_back("[" + k + "]"); break;
      case 11: lines.push_back("[[arr" + std::to_string(op % 3) + "]]"); break;
      default: lines.push_back("\t" + k + "   =   -0.5   # spaced"); break;
    }
  }
  const std::string eol = crlf ? "\r\n" : "\n";
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (crlf) {
      // Line breaks inside an element need CRLF too. The step of 2 passes the pair just written;
      // with 1 the search would find its line feed again and never end.
      for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 2) line.replace(at, 1, "\r\n");
    }
    out += line;
    if (i + 1 < lines.size() || final_break) out += eol;
  }
  return out;
}

TEST(TomlEditor, EnabledSwitchChangesOnlyItsStatement) {
  std::vector<TomlEditCase> oracle;
  const bool ok = rc::check("only the enabled statement changes", [&] {
    const auto ops = *rc::gen::container<std::vector<uint8_t>>(rc::gen::arbitrary<uint8_t>());
    const bool crlf = *rc::gen::arbitrary<bool>();
    const int enabled = *rc::gen::inRange(0, 3);
    const bool final_break = *rc::gen::arbitrary<bool>();
    const bool value = *rc::gen::arbitrary<bool>();
    std::string before = generated_document(ops, crlf, enabled, final_break);
    auto parsed = TomlEditor::parse(before);
    // Arrays of tables with a name that a later plain header reuses are not
    // TOML; such draws are skipped.
    RC_PRE(parsed.ok());
    auto after = set_autopilot_enabled(before, value);
    RC_ASSERT(after.ok());

    auto old_tree = read_toml_any(parsed->root());
    auto reparsed = TomlEditor::parse(*after);
    RC_ASSERT(reparsed.ok());
    auto new_tree = read_toml_any(reparsed->root());
    RC_ASSERT(old_tree.ok() && new_tree.ok());
    auto want = *old_tree;
    // operator[] replaces the value or adds the key, so one expectation serves documents with and
    // without enabled.
    std::get<TomlValue::Table>(want.v)["enabled"] = TomlValue{value};
    RC_ASSERT(*new_tree == want);

    // Outside one place, every byte is the original's: an existing value
    // is replaced, or one line is inserted.
    size_t head = 0;
    while (head < before.size() && head < after->size() && before[head] == (*after)[head]) ++head;
    // Stopping at size minus head keeps the common tail from overlapping the common head;
    // otherwise the lengths below could wrap around, as size_t is unsigned.
    size_t tail = 0;
    while (tail < before.size() - head && tail < after->size() - head &&
           before[before.size() - 1 - tail] == (*after)[after->size() - 1 - tail]) {
      ++tail;
    }
    // For enabled = false set to true, the head ends before false and the tail starts at the
    // shared final e, so removed is fals and added is tru.
    const std::string removed = before.substr(head, before.size() - head - tail);
    const std::string added = after->substr(head, after->size() - head - tail);
    const std::string word = value ? "true" : "false";
    if (enabled) {
      // Swapping true and false takes at most 4 + 5 = 9 characters together, and setting the value
      // already there takes none.
      RC_ASSERT(removed.size() + added.size() <= 10);
    } else {
      RC_ASSERT(removed.empty());
      RC_ASSERT(added.find("enabled = " + word) != std::string::npos);
      // The most that may be added is a line break, the longer statement, its line break and one
      // blank line, 21 bytes in all.
      RC_ASSERT(added.size() <= std::string("\r\nenabled = false\r\n\r\n").size());
    }
    if (oracle.size() < 200) oracle.push_back({before, *after, {"enabled"}, value});
  });
  EXPECT_TRUE(ok);
  test::expect_tomllib_agrees(oracle);
}

}  // namespace
}  // namespace zelvane::toml
