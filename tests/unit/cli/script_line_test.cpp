// Batch-script lines: the word splitter and the line parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse.h"

namespace zelvane::cli {
namespace {

using Words = std::vector<std::string>;

// Checks how a batch-script line becomes words and then a command, and that the two short cuts for
// plain puts agree with the long way. split_script_line cuts the text and parse_script_line reads
// the words with the full grammar. plain_put_line starts from the split words and is compared with
// parse_script_line, while read_plain_put starts from the raw text and is compared with splitter
// plus plain_put_line. A short cut may refuse a line, but one it takes must give an equal
// ScriptLine. The last test fixes the options and error texts of the grammar itself.
TEST(SplitScriptLine, Words) {
  struct Case {
    std::string line;
    Words words;
  };
  // A backslash outside single quotes just yields the next character, so `"a\nb"` with a typed
  // backslash gives `anb`, not a newline; inside single quotes it stays as text. Quotes join onto
  // their neighbours (`"x"y"z"` is `xyz`), and an empty pair still makes a word. Unicode spaces
  // separate words, but U+200B and U+180E do not. The literal `"a\x01" "b"` is in two parts
  // because `\x01b` would be read as one hex escape.
  std::vector<Case> cases = {
      {"put a b", {"put", "a", "b"}},
      {"  put \t a   b  ", {"put", "a", "b"}},
      {"", {}},
      {" \t ", {}},
      {"put 'a b' c", {"put", "a b", "c"}},
      {"put \"a b\" c", {"put", "a b", "c"}},
      {"put a\\ b", {"put", "a b"}},
      {"put \"a\\\"b\"", {"put", "a\"b"}},
      {"put \"a\\nb\"", {"put", "anb"}},
      {"put \"a\\\\b\"", {"put", "a\\b"}},
      {"put 'a\\b'", {"put", "a\\b"}},
      {"put \"x\"y\"z\"", {"put", "xyz"}},
      {"put ''", {"put", ""}},
      {"put \"\"", {"put", ""}},
      {"put '' x", {"put", "", "x"}},
      {"put a#b", {"put", "a#b"}},
      {"put a\r", {"put", "a"}},
      {"put\r\na", {"put", "a"}},
      {"a\u00A0b", {"a", "b"}},
      {"a\u3000b", {"a", "b"}},
      {"a\u2028b\u0085c\u1680d\u202Fe\u205Ff\u2009g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"a\u200Bb", {"a\u200Bb"}},
      {"a\u180Eb", {"a\u180Eb"}},
      {"a\x01" "b", {"a\x01" "b"}},
      {"put 'caf\u00e9 \u00e0'", {"put", "caf\u00e9 \u00e0"}},
      {"\\'x", {"'x"}},
      {"put 'abc\\'", {"put", "abc\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = split_script_line(c.line);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.words);
  }
}

TEST(SplitScriptLine, Refusals) {
  struct Case {
    std::string line;
    std::string error;
  };
  // In `put 'abc\' 'x` the backslash does not escape the quote, so the first pair closes after
  // `abc\` and it is the second quote that stays open. A backslash at the very end is reported as
  // such even inside an open double quote.
  std::vector<Case> cases = {
      {"it's", "line ends inside an unclosed quote"},
      {"put \"abc", "line ends inside an unclosed quote"},
      {"put 'abc\\' 'x", "line ends inside an unclosed quote"},
      {"put a\\", "line ends with a trailing backslash"},
      {"put \"a\\", "line ends with a trailing backslash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = split_script_line(c.line);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ParseScriptLine, PlainPutsReadWithoutTheGrammarAsWithIt) {
  // The order matters: the loop expects a quick result for indexes 0 to 3 and none after, so a new
  // plain put belongs among the first entries and the 4 below must grow with it.
  const std::vector<Words> lines = {
      {"put", "k", "v"},         {"put", "a:b:c", "{\"x\": [1, 2]}"}, {"put", "k", "v w"},
      {"put", "caf\u00e9", "\u00fc"}, {"put", "k", "-v"},           {"put", "-k", "v"},
      {"put", "k", "--"},        {"put", "k", ""},                    {"put", "", "v"},
      {"put", "k"},              {"put", "k", "v", "w"},              {"put", "k", "\xff"},
      {"Put", "k", "v"},         {"get", "k", "v"},                   {"put", "k", "v", "-b", "x"},
  };
  // The first four are plain puts; the rest go to the grammar.
  for (size_t i = 0; i < lines.size(); ++i) {
    const Words& w = lines[i];
    const auto quick = plain_put_line(w);
    ASSERT_EQ(quick.has_value(), i < 4) << "line " << i;
    if (!quick) continue;
    const auto full = parse_script_line(w);
    ASSERT_TRUE(full.ok()) << "line " << i;
    EXPECT_EQ(*quick, *full) << "line " << i;
  }
}

// The plain put read from the text is what the splitter and plain_put_line
// give; a line it does not take goes the long way. Each line of the table,
// and lines made at random from the bytes that matter to the splitter.
TEST(ParseScriptLine, PlainPutsReadFromTheTextAsSplit) {
  // Returns whether read_plain_put took the line, even when a comparison failed. It uses EXPECT
  // with explicit returns because the ASSERT macros return void and would not compile in a lambda
  // that returns bool.
  const auto same_as_split = [](std::string_view line) {
    SCOPED_TRACE(std::string(line));
    // Read into a put that held another line before, as the script runner does.
    ScriptLine quick{ScriptGlobalArgs{}, Command(command::Put{"old key", "old value"})};
    // The put is filled in place, so text left from the old key or value would make the comparison
    // below fail. After a refusal its contents are not looked at.
    if (!read_plain_put(line, std::get<command::Put>(quick.command))) return false;
    const auto words = split_script_line(line);
    EXPECT_TRUE(words.ok());
    if (!words.ok()) return true;
    const auto plain = plain_put_line(*words);
    EXPECT_TRUE(plain.has_value());
    if (plain) {
      EXPECT_EQ(quick, *plain);
    }
    return true;
  };
  struct Case {
    std::string line;
    bool taken;
  };
  // Quoted pieces join here too: `'a b'c 'd'e'f'` is the key `a bc` and the value `def`. Outside
  // quotes a non-ASCII byte, a `#`, a double quote or a backslash sends the line the long way;
  // inside single quotes they are taken, though not the invalid UTF-8 byte `\xff`.
  const std::vector<Case> cases = {
      {"put k v", true},
      {"  put\tbench:note:1   'value number 1'  ", true},
      {"put 'a b'c 'd'e'f'", true},
      {"put k 'caf\u00e9 # \"x\" \\'", true},
      {"put k\x01 v\x0B", true},
      {"put k caf\u00e9", false},
      {"put k v # note", false},
      {"put k v#w", false},
      {"put \"k\" v", false},
      {"put k\\ v", false},
      {"put k 'v", false},
      {"put k ''", false},
      {"put -k v", false},
      {"put k '-v'", false},
      {"put k", false},
      {"put k v w", false},
      {"putk v", false},
      {"Put k v", false},
      {"get k v", false},
      {"put k v\u00a0", false},
      {"put k '\xff'", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_as_split(c.line), c.taken) << c.line;
  // Random lines: `put`, then a word, white space and a word, each of a few
  // pieces that may hold quotes, comment signs or white space of their own.
  const std::string_view pieces[] = {"k", "v", "ab", " ", "\t", "'", "'q r'", "\"", "\\", "#", "-", "\u00e9", "\xff", "\x01"};
  // A fixed seed makes the same build produce the same lines on each run, so a failure can be
  // repeated.
  uint64_t state = 42;
  const auto next = [&state](size_t n) {
    // The unsigned product wraps modulo 2^64, which is well defined. The shift keeps the upper 31
    // bits, since the low bits of such a generator repeat with short periods.
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<size_t>((state >> 33) % n);
  };
  const auto word = [&] {
    std::string w;
    for (size_t n = 1 + next(3); n > 0; --n) w += pieces[next(std::size(pieces))];
    return w;
  };
  size_t taken = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string line = std::string(next(2), ' ') + "put " + word() + (next(2) ? " " : "\t ") + word();
    // About one line in four gets a further word glued to its end without a space; it adds an
    // argument only if a piece brings white space outside quotes.
    if (next(4) == 0) line += word();
    taken += same_as_split(line) ? 1 : 0;
  }
  // Refused lines compare nothing, so the loop would pass even if every line were refused. This
  // demands that more than 1000 of the 20000 were really compared.
  EXPECT_GT(taken, 1000u);
}

TEST(ParseScriptLine, Lines) {
  auto parse = [](Words w) { return parse_script_line(w); };
  auto plain = parse({"put", "k", "v"});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->global.branch.has_value());
  EXPECT_EQ(plain->command, Command(command::Put{"k", "v"}));
  // The branch option may stand before the command, after its arguments, or between them in the
  // `--branch=` form.
  for (Words w : {Words{"-b", "work", "put", "k", "v"}, Words{"put", "k", "v", "-b", "work"},
                  Words{"put", "--branch=work", "k", "v"}}) {
    auto r = parse(w);
    ASSERT_TRUE(r.ok()) << r.error().rendered;
    EXPECT_EQ(r->global.branch, "work");
  }
  auto task = parse({"task", "claim", "3", "--namespace", "p"});
  ASSERT_TRUE(task.ok());
  // The line gives no 300; the parser fills it in when the claim does not say otherwise.
  EXPECT_EQ(task->command, Command(command::Task{task_action::Claim{"3", 300}, "p", {}}));

  // `--json` and `--version` are refused as unknown arguments on a script line, and the help
  // checked below must not offer them either.
  auto json = parse({"--json", "put", "k", "v"});
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().message, "unexpected argument '--json' found");
  EXPECT_EQ(json.error().rendered,
            "error: unexpected argument '--json' found\n\nUsage: [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
  auto version = parse({"put", "k", "v", "--version"});
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(version.error().message, "unexpected argument '--version' found");
  EXPECT_EQ(version.error().exit_status(), 1);
  auto missing = parse({"get"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rendered,
            "error: the following required arguments were not provided:\n  <KEY>\n\n"
            "Usage: get [OPTIONS] <KEY>\n\nFor more information, try '--help'.\n");
  // Help comes back through the error path, marked for standard output, so a caller has to look at
  // to_stdout() before treating it as a failure.
  auto help = parse({"put", "--help"});
  ASSERT_FALSE(help.ok());
  EXPECT_TRUE(help.error().to_stdout());
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the whole text.
  EXPECT_EQ(help.error().rendered.rfind("Write a key\n\nUsage: put [OPTIONS] <KEY> <VALUE>", 0),
            0u);
  EXPECT_EQ(help.error().rendered.find("--version"), std::string::npos);
  EXPECT_EQ(help.error().rendered.find("--json"), std::string::npos);
}

}  // namespace
}  // namespace zelvane::cli
