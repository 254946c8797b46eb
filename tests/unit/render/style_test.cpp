// The colour decision from the terminal's facts, the palette's escape
// sequences, and control characters in text bound for a terminal.
#include <optional>
#include <string>

#include "render/style.h"
#include "test_env.h"

namespace zelvane::render {
namespace {

// An environment whose variables and terminals are the test's own.
class TerminalEnv : public testing::TestEnv {
 public:
  bool stdout_tty = false;
  bool stderr_tty = false;
  bool is_terminal(int fd) override { return fd == 1 ? stdout_tty : fd == 2 ? stderr_tty : false; }
};

struct DecisionCase {
  const char* name;
  bool tty;
  std::map<std::string, std::string> vars;
  ColourChoice choice;
  bool json;
  bool colour;
  std::optional<unsigned> width;
  bool unicode;
};

TEST(ColourDecision, FollowsTheTerminalTheEnvironmentAndTheChoice) {
  using enum ColourChoice;
  const std::map<std::string, std::string> modern = {{"TERM_PROGRAM", "tmux"}};
  const DecisionCase cases[] = {
      {"terminal, auto", true, {}, kAuto, false, true, 100, false},
      {"terminal, modern", true, modern, kAuto, false, true, 100, true},
      {"pipe, auto", false, {}, kAuto, false, false, std::nullopt, false},
      {"pipe, always: colour but no width", false, {}, kAlways, false, true, std::nullopt, false},
      {"pipe, modern variable set: no unicode", false, {{"WT_SESSION", "1"}}, kAuto, false, false, std::nullopt,
       false},
      {"terminal, never, modern: unicode stays", true, modern, kNever, false, false, 100, true},
      {"NO_COLOR", true, {{"NO_COLOR", "1"}}, kAuto, false, false, 100, false},
      {"NO_COLOR empty", true, {{"NO_COLOR", ""}}, kAuto, false, true, 100, false},
      {"NO_COLOR, always", true, {{"NO_COLOR", "1"}}, kAlways, false, true, 100, false},
      {"CI=true", true, {{"CI", "true"}}, kAuto, false, false, 100, false},
      {"CI=1", true, {{"CI", "1"}}, kAuto, false, false, 100, false},
      {"CI=false", true, {{"CI", "false"}}, kAuto, false, true, 100, false},
      {"CI=False counts as CI", true, {{"CI", "False"}}, kAuto, false, false, 100, false},
      {"CI=0", true, {{"CI", "0"}}, kAuto, false, true, 100, false},
      {"CI empty", true, {{"CI", ""}}, kAuto, false, true, 100, false},
      {"CI, always", true, {{"CI", "true"}}, kAlways, false, true, 100, false},
      {"TERM=dumb", true, {{"TERM", "dumb"}, {"TERM_PROGRAM", "x"}}, kAuto, false, false, 100, false},
      {"TERM=dumb, always", true, {{"TERM", "dumb"}}, kAlways, false, true, 100, false},
      {"ConEmuANSI=OFF is modern", true, {{"ConEmuANSI", "OFF"}}, kAuto, false, true, 100, true},
      {"json, always", true, modern, kAlways, true, false, std::nullopt, false},
      {"json, auto", true, {}, kAuto, true, false, std::nullopt, false},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEnv env;
    env.stdout_tty = c.tty;
    env.vars = c.vars;
    ColourSupport support = colour_support(env);
    TermStyle style = decide_term_style(c.choice, c.json, support, [] { return std::optional<unsigned>(100); });
    EXPECT_EQ(style.colour, c.colour);
    EXPECT_EQ(style.width, c.width);
    EXPECT_EQ(style.unicode, c.unicode);
    EXPECT_EQ(style.escape_controls, c.tty && !c.json);
  }
}

TEST(ColourDecision, UnreadableWindowSizeLeavesNoWidth) {
  ColourSupport support;
  support.stdout_terminal = true;
  TermStyle style = decide_term_style(ColourChoice::kAuto, false, support, [] { return std::optional<unsigned>(); });
  EXPECT_TRUE(style.colour);
  EXPECT_FALSE(style.width.has_value());
}

TEST(ColourDecision, ReadsEachFactFromItsOwnSource) {
  TerminalEnv env;
  env.stderr_tty = true;
  env.vars = {{"TERM", "dumb"}, {"CI", "yes"}, {"NO_COLOR", "x"}, {"WT_SESSION", "1"}};
  ColourSupport s = colour_support(env);
  EXPECT_EQ(s, (ColourSupport{false, true, true, true, true, false}));
  // A value that is not UTF-8 counts as unset.
  env.vars = {{"CI", "\xff"}};
  EXPECT_FALSE(colour_support(env).ci);
}

TEST(Spinner, DrawsOnlyOnATerminalForText) {
  ColourSupport s;
  s.stdout_terminal = s.stderr_terminal = true;
  EXPECT_TRUE(spinner_allowed({ColourChoice::kAuto, OutputKind::kText}, s));
  EXPECT_FALSE(spinner_allowed({ColourChoice::kAuto, OutputKind::kJson}, s));
  EXPECT_FALSE(spinner_allowed({ColourChoice::kNever, OutputKind::kText}, s));
  s.ci = true;
  EXPECT_FALSE(spinner_allowed({ColourChoice::kAuto, OutputKind::kText}, s));
  EXPECT_TRUE(spinner_allowed({ColourChoice::kAlways, OutputKind::kText}, s));
  s.dumb_term = true;
  EXPECT_FALSE(spinner_allowed({ColourChoice::kAlways, OutputKind::kText}, s));
}

TEST(Palette, PaintsWithTrueColourSequencesOrNotAtAll) {
  TermStyle on{std::nullopt, true, false};
  TermStyle off;
  EXPECT_EQ(paint(on, Role::kDim, "x"), "\x1b[38;2;28;114;147mx\x1b[0m");
  EXPECT_EQ(paint_accent(on, "x"), "\x1b[38;2;61;220;151mx\x1b[0m");
  EXPECT_EQ(paint_warn(on, "x"), "\x1b[38;2;232;163;61mx\x1b[0m");
  EXPECT_EQ(paint_sub(on, "x"), "\x1b[38;2;158;179;194mx\x1b[0m");
  EXPECT_EQ(print_note_line(on, "x"), paint(on, Role::kDim, "x"));
  EXPECT_EQ(paint_bold(on, Role::kSub, "h"), "\x1b[1;38;2;158;179;194mh\x1b[0m");
  EXPECT_EQ(paint_badge(on, Badge::kDefault, "default"), "\x1b[38;2;242;246;249;48;2;33;41;92m default \x1b[0m");
  EXPECT_EQ(paint_badge(on, Badge::kOther, "eu"), "\x1b[38;2;242;246;249;48;2;6;90;130m eu \x1b[0m");
  for (Role role : {Role::kDim, Role::kAccent, Role::kWarn, Role::kSub}) {
    EXPECT_EQ(paint(off, role, "plain text"), "plain text");
    EXPECT_EQ(paint_bold(off, role, "plain text"), "plain text");
  }
  EXPECT_EQ(paint_badge(off, Badge::kDefault, "default"), "[default]");
}

TEST(ColourMode, IsFixedOnceAndReadsNeverServerBefore) {
  // The cell is process-wide: this test is the only one in this program
  // that fixes it.
  EXPECT_EQ(colour_mode(), (ColourMode{ColourChoice::kNever, OutputKind::kServer}));
  fix_colour_mode({ColourChoice::kAlways, OutputKind::kText});
  fix_colour_mode({ColourChoice::kNever, OutputKind::kJson});
  EXPECT_EQ(colour_mode(), (ColourMode{ColourChoice::kAlways, OutputKind::kText}));
  EXPECT_EQ(colour_choice_from_text("always"), ColourChoice::kAlways);
  EXPECT_EQ(colour_choice_from_text("Always"), std::nullopt);
}

TEST(ControlCharacters, AreShownAsVisibleEscapesOnATerminal) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain käse\tand tab", "plain käse\tand tab"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"up\x1b[2A", "up\\x1b[2A"},
      {"cr\rlf\n", "cr\\x0dlf\\x0a"},
      {"nul\0x", "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},
      {"nel\xc2\x85", "nel\\u0085"},
      {"raw csi byte \x9b", "raw csi byte \xef\xbf\xbd"},
      {"bad \xff\xfe utf8", "bad \xef\xbf\xbd\xef\xbf\xbd utf8"},
      {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string in = c.in;
    if (in.starts_with("nul")) in = std::string("nul\0x", 5);
    EXPECT_EQ(escape_controls(in), c.out);
    EXPECT_EQ(needs_escaping(in), c.out != in);
  }
}

TEST(ControlCharacters, ARowCellAlsoEscapesTabsAndWhatReordersOrHidesText) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"key\tvalue", "key\\x09value"},
      {"a\nb", "a\\x0ab"},
      {"rlo\u202egnp.exe", "rlo\\u202egnp.exe"},
      {"lre\u202a pdf\u202c", "lre\\u202a pdf\\u202c"},
      {"isolate\u2066x\u2069", "isolate\\u2066x\\u2069"},
      {"marks\u200e\u200f", "marks\\u200e\\u200f"},
      {"zero\u200bwidth\u200c\u200d\u2060\ufeff", "zero\\u200bwidth\\u200c\\u200d\\u2060\\ufeff"},
      {"csi\xc2\x9b", "csi\\u009b"},
      {"käse \u2014 ok", "käse \u2014 ok"},
  };
  TermStyle terminal;
  terminal.escape_controls = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_row_text(c.in), c.out);
    EXPECT_EQ(shown_cell(terminal, c.in), c.out);
    EXPECT_EQ(shown_cell(TermStyle{}, c.in), c.in);
  }
}

TEST(ControlCharacters, PassByteForByteWhenNotOnATerminal) {
  TermStyle terminal;
  terminal.escape_controls = true;
  TermStyle pipe;
  pipe.colour = true;  // --color always into a pipe
  const std::string evil = "k\x1b[2J\xff";
  EXPECT_EQ(shown(pipe, evil), evil);
  EXPECT_EQ(shown(terminal, evil), "k\\x1b[2J\xef\xbf\xbd");
}

TEST(ControlCharacters, LineBreaksOfAPrintedValueStayLineBreaks) {
  TermStyle terminal;
  terminal.escape_controls = true;
  std::vector<std::string> lines = {"first\nsecond\x1b[A\r\nthird", "clean"};
  EXPECT_EQ(shown_lines(lines, terminal),
            (std::vector<std::string>{"first\nsecond\\x1b[A\\x0d\nthird", "clean"}));
  EXPECT_EQ(shown_lines(lines, TermStyle{}), lines);
  EXPECT_EQ(escape_controls_in_lines("policy.toml: bad\n# \x1b]0;x\x07\n"), "policy.toml: bad\n# \\x1b]0;x\\x07\n");
}

}  // namespace
}  // namespace zelvane::render
