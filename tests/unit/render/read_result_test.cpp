// Choosing what a store operation prints: the executor's lines, a painted
// first word, or a report built from the JSON value.
#include <gtest/gtest.h>

#include "render/read_result.h"

#include "cli/declarations.h"

namespace zelvane::render {
namespace {

using Lines = std::vector<std::string>;

OperationOutput output(Lines lines, const char* json = "{}") { return {std::move(lines), nlohmann::ordered_json::parse(json)}; }

TermStyle colour_on() {
  TermStyle s;
  s.colour = true;
  return s;
}

TEST(ReadResult, EveryOtherSubcommandPassesTheLinesByteForByte) {
  const Lines lines = {"value with \x1b[31m escape\xff", "", "second\nline"};
  const Command commands[] = {command::Put{}, command::Get{}, command::Del{}, command::Search{}, command::Find{},
                              command::Task{}, command::Plan{}, command::Maintain{}, command::Flags{},
                              command::Lessons{}, command::Log{}, command::At{.key = "k"}};
  for (const Command& c : commands) {
    SCOPED_TRACE(command_name(c));
    EXPECT_EQ(render_read_result(c, output(lines), colour_on()), lines);
  }
}

TEST(ReadResult, ForkMergeAndDiscardPaintTheirFirstWord) {
  const Lines merged = {"merged: try into main @ 0123456789ab (2 key(s) changed)", "  resolved conflict: k"};
  EXPECT_EQ(render_read_result(command::Merge{}, output(merged), colour_on()),
            (Lines{"\x1b[38;2;61;220;151mmerged:\x1b[0m try into main @ 0123456789ab (2 key(s) changed)",
                   "  resolved conflict: k"}));
  EXPECT_EQ(render_read_result(command::Discard{}, output({"discarded try"}), colour_on()),
            (Lines{"\x1b[38;2;232;163;61mdiscarded\x1b[0m try"}));
  const Lines forked = {"forked try from main @ 0123456789ab"};
  EXPECT_EQ(render_read_result(command::Fork{}, output(forked), TermStyle{}), forked);
  EXPECT_EQ(paint_first_word({"one-word"}, Role::kAccent, colour_on()), (Lines{"one-word"}));
  EXPECT_EQ(paint_first_word({}, Role::kAccent, colour_on()), Lines{});
}

TEST(ReadResult, ReportsAreBuiltFromTheJsonValue) {
  EXPECT_EQ(render_read_result(command::Log{.graph = true}, output({"ignored"}, R"({"op":"log"})"), TermStyle{}),
            Lines{});
  EXPECT_EQ(render_read_result(command::Stats{}, output({}, R"({"op":"stats"})"), TermStyle{}).size(), 9u);
  EXPECT_EQ(render_read_result(command::Diff{}, output({"+ a"}, R"({"op":"diff","a":"x","b":"y","changes":[]})"),
                               TermStyle{}),
            (Lines{"no differences between x and y"}));
  EXPECT_EQ(render_read_result(command::Facts{}, output({}, R"({"op":"facts","prefix":"p"})"), TermStyle{}).size(),
            1u);
  EXPECT_EQ(render_read_result(command::Branches{}, output({"* main"}, R"({"op":"branches","branches":[]})"),
                               TermStyle{}),
            Lines{});
}

TEST(ReadResult, KeyListingsUseTheTableOnlyOnATerminal) {
  const char* json = R"({"op":"at","branch":"main","seq":3,"keys":[{"key":"k","value":"v"}]})";
  TermStyle terminal;
  terminal.width = 80;
  EXPECT_EQ(render_read_result(command::At{.seq = 3}, output({"k  v"}, json), terminal), (Lines{"k  v"}));
  EXPECT_EQ(render_read_result(command::Ls{}, output({"exec"}, json), TermStyle{}), (Lines{"exec"}));
  EXPECT_EQ(render_read_result(command::Ls{.full = true}, output({"exec"}, json), terminal), (Lines{"exec"}));
}

TEST(ReadResult, StoredTextIsEscapedOnlyOnATerminal) {
  TermStyle terminal;
  terminal.escape_controls = true;
  terminal.colour = true;
  EXPECT_EQ(render_read_result(command::Get{}, output({"a\x1b]0;x\x07"}), terminal), (Lines{"a\\x1b]0;x\\x07"}));
  EXPECT_EQ(render_read_result(command::Discard{}, output({"discarded \x1b[2J"}), terminal),
            (Lines{"\x1b[38;2;232;163;61mdiscarded\x1b[0m \\x1b[2J"}));
}

}  // namespace
}  // namespace zelvane::render
