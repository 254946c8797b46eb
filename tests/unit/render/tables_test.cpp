// The result tables of diff, facts, ls and branches: golden texts at
// terminal widths 100 and 20, through a pipe, with and without colour.
#include <gtest/gtest.h>

#include "render/tables.h"

namespace zelvane::render {
namespace {

using Lines = std::vector<std::string>;

TermStyle terminal(unsigned width, bool unicode) {
  TermStyle s;
  s.width = width;
  s.unicode = unicode;
  s.escape_controls = true;
  return s;
}

const TermStyle kPlain{};
const TermStyle kColour{std::nullopt, true, false, false};

OperationOutput listing() {
  OperationOutput out;
  out.lines = {"executor line one", "executor line two"};
  out.json = Json::parse(R"({"op":"ls","branch":"main","prefix":"shop:","keys":[
    {"key":"shop:decision:db","value":"Postgres 16, one primary and two replicas in eu-west; backups every night at 02:00 UTC, kept for 35 days, restored monthly as a drill"},
    {"key":"shop:fact:auth-entry","value":"src/auth/login.rs"},
    {"key":"shop:task:7","value":"multi\nline   value"}]})");
  return out;
}

TEST(KeysTable, Width100CutsOneValueWithTheEllipsis) {
  EXPECT_EQ(render_keys_lines(listing(), false, terminal(100, true)),
            (Lines{"shop:decision:db      Postgres 16, one primary and two replicas in eu-west; backups every night at …",
                   "shop:fact:auth-entry  src/auth/login.rs",
                   "shop:task:7           multi line value",
                   "1 value cut to fit the terminal; --full shows them whole"}));
}

TEST(KeysTable, Width20LeavesSixteenCharactersForValues) {
  EXPECT_EQ(render_keys_lines(listing(), false, terminal(20, false)),
            (Lines{"shop:decision:db      Postgres 16, ...",
                   "shop:fact:auth-entry  src/auth/logi...",
                   "shop:task:7           multi line value",
                   "2 values cut to fit the terminal; --full shows them whole"}));
}

TEST(KeysTable, PipeGivesTheExecutorLinesAndFullTheWholeValuesOneRowEach) {
  OperationOutput out = listing();
  EXPECT_EQ(render_keys_lines(out, false, kPlain), out.lines);
  EXPECT_EQ(render_keys_lines(out, true, kPlain), out.lines);
  const Lines whole{
      "shop:decision:db      Postgres 16, one primary and two replicas in eu-west; backups every night at 02:00 UTC, "
      "kept for 35 days, restored monthly as a drill",
      "shop:fact:auth-entry  src/auth/login.rs", "shop:task:7           multi\\x0aline   value"};
  EXPECT_EQ(render_keys_lines(out, true, terminal(100, true)), whole);
  TermStyle no_width = terminal(100, true);
  no_width.width.reset();
  EXPECT_EQ(render_keys_lines(out, false, no_width), whole);
}

TEST(KeysTable, StoredTextCannotForgeOrReorderARow) {
  // A key or value holding a line feed, a tab or a bidirectional override
  // stays inside its own cell, whatever the rendering.
  OperationOutput out;
  out.lines = {"raw executor lines"};
  out.json = Json::parse(R"({"op":"ls","branch":"main","keys":[
    {"key":"a\nshop:forged","value":"x\ty"},
    {"key":"b\u202eexe.txt","value":"\u2066v\u200b"}]})");
  const Lines want{"a\\x0ashop:forged  x\\x09y", "b\\u202eexe.txt    \\u2066v\\u200b"};
  EXPECT_EQ(render_keys_lines(out, true, terminal(100, true)), want);
  TermStyle no_width = terminal(100, true);
  no_width.width.reset();
  EXPECT_EQ(render_keys_lines(out, false, no_width), want);
  Lines cut = render_keys_lines(out, false, terminal(100, true));
  EXPECT_EQ(cut[0], "a\\x0ashop:forged  x y");  // a cut value folds its white space
  EXPECT_EQ(cut[1], want[1]);
}

TEST(LogRows, TheMessageIsOneCellOnATerminalAndBytesThroughAPipe) {
  OperationOutput out;
  out.lines = {log_row_text("0123456789ab", 2, 1, "put a\n0123456789ab\tseq 9")};
  out.json = Json::parse(R"({"op":"log","commits":[{"id":")" + std::string(64, 'c') +
                         R"(","seq":2,"parents":[],"message":"put a\n0123456789ab\tseq 9\u202e","op_count":1}]})");
  EXPECT_EQ(out.lines[0], "0123456789ab\tseq 2\t1 op(s)\tput a\n0123456789ab\tseq 9");
  EXPECT_EQ(render_log_lines(out, kPlain), out.lines);
  EXPECT_EQ(render_log_lines(out, terminal(100, true)),
            (Lines{"cccccccccccc\tseq 2\t1 op(s)\tput a\\x0a0123456789ab\\x09seq 9\\u202e"}));
}

TEST(KeysTable, EmptyRangeGivesTheNote) {
  OperationOutput out;
  out.json = Json::parse(R"({"op":"ls","branch":"main","prefix":"shop:","keys":[]})");
  EXPECT_EQ(render_keys_lines(out, true, terminal(100, true)),
            (Lines{"no keys starting with `shop:` on main"}));
  out.json = Json::parse(R"({"op":"at","keys":[]})");
  EXPECT_EQ(render_keys_lines(out, false, terminal(100, true)), (Lines{"no keys on main"}));
}

TEST(KeysTable, LongKeysAndBadValuesStayOnOneLine) {
  OperationOutput out;
  std::string key(300, 'k');
  out.json = Json::object();
  out.json["keys"] = Json::array({Json{{"key", key}, {"value", "v\x1b[2J\xff"}}, Json{{"value", 7}}});
  Lines lines = render_keys_lines(out, false, terminal(20, false));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], key + "  v\\x1b[2J\xef\xbf\xbd");
  EXPECT_EQ(lines[1], std::string(302, ' '));
}

TEST(DiffRows, SignKeyAndKind) {
  Json value = Json::parse(R"({"op":"diff","a":"main","b":"try","changes":[
    {"key":"a","kind":"added"},{"key":"b","kind":"removed"},{"key":"c","kind":"modified"},{"key":"d"}]})");
  EXPECT_EQ(render_diff_lines(value, kPlain), (Lines{"+ a  added", "- b  removed", "~ c  modified", "~ d  "}));
  EXPECT_EQ(render_diff_lines(value, kColour)[0],
            "\x1b[38;2;61;220;151m+\x1b[0m \x1b[38;2;61;220;151ma\x1b[0m  \x1b[38;2;28;114;147madded\x1b[0m");
  EXPECT_EQ(render_diff_lines(Json::parse(R"({"b":"main","changes":[]})"), kPlain),
            (Lines{"no differences between ? and main"}));
}

TEST(FactsTable, StatusFieldAndFoldedValue) {
  std::string long_value;
  for (int i = 0; i < 20; ++i) long_value += "word\nword ";
  Json value = Json::parse(R"({"op":"facts","prefix":"shop:","facts":[
    {"key":"shop:fact:auth","fact":"fresh","value":"login.rs holds the entry"},
    {"key":"shop:fact:db-port","fact":"stale","value":"5432","stale_sources":["db.toml",3,"compose.yml"]},
    {"key":"k","fact":"ok","value":""},
    {"key":"shop:fact:x"}]})");
  value["facts"][3]["value"] = long_value;
  Lines lines = render_facts_lines(value, kPlain);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "shop:fact:auth     fresh  login.rs holds the entry");
  EXPECT_EQ(lines[1], "shop:fact:db-port  stale  5432  changed: db.toml, compose.yml");
  EXPECT_EQ(lines[2], "k                  ok     ");
  std::string first_80;
  for (int i = 0; i < 16; ++i) first_80 += "word ";
  EXPECT_EQ(lines[3], "shop:fact:x        unverified  " + first_80);
  // A painted status needs no fill: its escape sequences count.
  EXPECT_EQ(render_facts_lines(value, kColour)[2],
            "\x1b[38;2;158;179;194mk\x1b[0m                  \x1b[38;2;28;114;147mok\x1b[0m  ");
  EXPECT_EQ(render_facts_lines(Json::object(), kPlain),
            (Lines{"no facts under ``; record one with `zelvane put <key> <value> --source <file>`"}));
}

TEST(BranchTable, NamesPaddedByBytesAndStatusAgainstTheDefault) {
  Json value = Json::parse(R"({"op":"branches","branches":[
    {"name":"main","head":"aaaaaaaaaaaaaaaaaaaa","seq":7,"key_count":1,"is_default":true,"ahead":0,"behind":0,"forked_at_seq":0,"written_by":null},
    {"name":"try-eu","head":"bbbb","seq":9,"key_count":12,"is_default":false,"ahead":2,"behind":0,"forked_at_seq":5,"written_by":"agent-a"},
    {"name":"old","head":"cccccccccccccccc","seq":3,"key_count":0,"ahead":0,"behind":4,"forked_at_seq":null},
    {"name":"both","head":"","seq":-1,"ahead":1,"behind":1},
    {"name":"même","head":"","ahead":0,"behind":0}]})");
  EXPECT_EQ(render_branches_lines(value, kPlain),
            (Lines{"main    aaaaaaaaaaaa  seq 7  1 key  [default]",
                   "try-eu  bbbb  seq 9  12 keys  2 ahead of main  forked at seq 5  last written by agent-a",
                   "old     cccccccccccc  seq 3  0 keys  4 behind main",
                   "both      seq 0  0 keys  1 ahead, 1 behind main",
                   "même     seq 0  0 keys  same as main"}));
  EXPECT_EQ(render_branches_lines(Json::parse(R"({"branches":{}})"), kPlain), Lines{});
}

TEST(BranchTable, DefaultBadgeInColour) {
  Json value = Json::parse(R"({"branches":[{"name":"trunk","head":"ab","seq":1,"key_count":2,"is_default":true},
                                          {"name":"x","head":"cd","ahead":0,"behind":0}]})");
  Lines lines = render_branches_lines(value, kColour);
  EXPECT_EQ(lines[0],
            "\x1b[1;38;2;158;179;194mtrunk\x1b[0m  \x1b[38;2;28;114;147mab\x1b[0m  \x1b[38;2;28;114;147mseq 1\x1b[0m  "
            "2 keys  \x1b[38;2;242;246;249;48;2;33;41;92m default \x1b[0m");
  EXPECT_TRUE(lines[1].ends_with("\x1b[38;2;28;114;147msame as trunk\x1b[0m"));
}

TEST(BranchTable, WriterShownByItsRegistryName) {
  Json value = Json::parse(R"({"branches":[{"name":"x","written_by":"qwen-code-mcp-client"},
                                          {"name":"y","written_by":"grok-shell-7"}]})");
  Lines lines = render_branches_lines(value, kPlain);
  EXPECT_TRUE(lines[0].ends_with("  last written by Qwen Code")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("  last written by Grok Build")) << lines[1];
}

}  // namespace
}  // namespace zelvane::render
