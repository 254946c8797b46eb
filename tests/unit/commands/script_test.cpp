// The script runner: physical line numbers (blank, comment and CRLF lines
// included), comments outside quotes, per-line branches, the refusals and
// their texts, and the --json array.
#include "commands/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_env.h"

namespace zelvane::commands {
namespace {

struct ScriptRan {
  bool ok;
  std::string out;
  std::string error;
};

class ScriptRunner : public ::testing::Test {
 protected:
  ScriptRunner() { env.cwd = dir.path(); }

  ScriptRan run(const std::string& text, bool json = false, const std::string& branch = "main") {
    const auto path = dir / "script.zv";
    std::ofstream(path, std::ios::binary) << text;
    StringOutput out;
    auto status = run_script(out, path.native(), branch, json, OutputStyle{}, -1, env);
    return {status.ok(), out.text(), status.ok() ? std::string() : status.error().text()};
  }

  testing::ScratchDir dir;
  testing::TestEnv env;
};

TEST_F(ScriptRunner, CommentsAndBlankLinesPrintNothing) {
  EXPECT_EQ(run("# only a note\n\n   \n").out, "");
  EXPECT_EQ(run("# only a note\n\n", true).out, "[]\n");
  EXPECT_EQ(run("", true).out, "[]\n");
}

TEST_F(ScriptRunner, HashInsideQuotesIsPartOfTheValue) {
  struct Case {
    const char* put;
    const char* value;
  };
  for (const Case& c : {Case{"put k \"a # b\"", "a # b"}, Case{"put k 'a # b'", "a # b"},
                        Case{"put k a\\#b", "a#b"}, Case{"put k v # a note", "v"}, Case{"put k v#x", "v"}}) {
    SCOPED_TRACE(c.put);
    const ScriptRan ran = run(std::string(c.put) + "\nget k\n");
    ASSERT_TRUE(ran.ok) << ran.error;
    EXPECT_TRUE(ran.out.ends_with(std::string("\n") + c.value + "\n")) << ran.out;
  }
}

TEST_F(ScriptRunner, CrlfLineEndsRunLikeLineFeeds) {
  const ScriptRan lf = run("put k v\nget k\n", true);
  const ScriptRan crlf = run("put k v\r\nget k\r\n", true);
  ASSERT_TRUE(crlf.ok) << crlf.error;
  EXPECT_EQ(crlf.out, lf.out);
  EXPECT_EQ(run("put k v\r\n\r\nput 'x\r\n").error, "line 3: line ends inside an unclosed quote");
}

TEST_F(ScriptRunner, LineBranchHoldsForThatLineOnly) {
  const ScriptRan ran = run("fork b\nput --branch b k 1\nget k\nget k --branch b\n", true);
  ASSERT_TRUE(ran.ok) << ran.error;
  const auto values = ordered_json::parse(ran.out);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[1]["branch"], "b");
  EXPECT_EQ(values[2]["branch"], "main");
  EXPECT_EQ(values[2]["found"], false);
  EXPECT_EQ(values[3]["value"], "1");
  // The run's own --branch is every line's default.
  const ScriptRan on_b = run("get k --branch main\nput k 2\n", true, "b");
  EXPECT_FALSE(on_b.ok);
  EXPECT_EQ(on_b.error, "line 2: no such branch: b");
}

TEST_F(ScriptRunner, FailuresNameTheirPhysicalLine) {
  struct Case {
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"put a 1\n\n# note\n\nput 'b 2\n", "line 5: line ends inside an unclosed quote"},
      {"put a 1\\", "line 1: line ends with a trailing backslash"},
      {"put a 1\nserve\n", "line 2: `serve` cannot be used inside a script"},
      {"run other.zv\n", "line 1: `run` cannot be used inside a script"},
      {"stop\n", "line 1: `stop` cannot be used inside a script"},
      {"get k\ndel nothing --branch gone\n", "line 2: no such branch: gone"},
      {"put k v --meta novalue\n", "line 1: `novalue` is not a KEY=VALUE pair"},
      {"plan write\n",
       "line 1: a plan file is read where it is, before the command is sent; run `zelvane plan` from the project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ScriptRan ran = run(c.script);
    EXPECT_FALSE(ran.ok);
    EXPECT_EQ(ran.error, c.error);
  }
}

TEST_F(ScriptRunner, ParseErrorsKeepTheParsersFirstLine) {
  const ScriptRan ran = run("\nput\n");
  EXPECT_FALSE(ran.ok);
  EXPECT_TRUE(ran.error.starts_with("line 2: ")) << ran.error;
  EXPECT_EQ(ran.error.find('\n'), std::string::npos) << ran.error;
}

TEST_F(ScriptRunner, EarlierLinesPrintBeforeTheFailureButJsonPrintsNothing) {
  const ScriptRan text = run("put a 1\nserve\n");
  EXPECT_TRUE(text.out.starts_with("put a on main @ ")) << text.out;
  const ScriptRan json = run("put a 1\nserve\n", true);
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.error, "line 2: `serve` cannot be used inside a script");
}

// Keeps each write it is given apart; refuses every write once `refuse` is set.
class WriteLog final : public Output {
 public:
  platform::OsStatus write(std::string_view text) override {
    if (refuse) return Err(platform::OsError::from_errno(EPIPE));
    writes.emplace_back(text);
    return {};
  }
  std::vector<std::string> writes;
  bool refuse = false;
};

TEST_F(ScriptRunner, ResultsGoOutInBatchesOfLines) {
  std::string script;
  for (int i = 0; i < 3000; ++i) script += "put key" + std::to_string(i) + " value\n";
  const auto path = dir / "script.zv";
  std::ofstream(path, std::ios::binary) << script;
  WriteLog log;
  ASSERT_TRUE(run_script(log, path.native(), "main", false, OutputStyle{}, -1, env).ok());
  std::string all;
  for (const auto& w : log.writes) all += w;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3000);
  EXPECT_TRUE(all.starts_with("put key0 on main @ ")) << all.substr(0, 80);
  EXPECT_LT(log.writes.size(), 30u);

  WriteLog refusing;
  refusing.refuse = true;
  auto status = run_script(refusing, path.native(), "main", false, OutputStyle{}, -1, env);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), write_error_text(platform::OsError::from_errno(EPIPE)).text());
}

TEST_F(ScriptRunner, UnreadableScripts) {
  StringOutput out;
  auto missing = run_script(out, "no-such.zv", "main", false, OutputStyle{}, -1, env);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().text().starts_with("cannot read `no-such.zv`: ")) << missing.error().text();

  // "-" reads standard input, but never from a terminal.
  const int leader = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(leader, 0);
  ASSERT_EQ(::grantpt(leader), 0);
  ASSERT_EQ(::unlockpt(leader), 0);
  const int follower = ::open(::ptsname(leader), O_RDWR | O_NOCTTY);
  ASSERT_GE(follower, 0);
  auto from_terminal = run_script(out, "-", "main", false, OutputStyle{}, follower, env);
  ::close(follower);
  ::close(leader);
  ASSERT_FALSE(from_terminal.ok());
  EXPECT_EQ(from_terminal.error().text(), "reading a script from a terminal: pipe one in, or pass a file path");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string script = "put k piped\nget k\n";
  ASSERT_EQ(::write(pipe_fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(pipe_fds[1]);
  auto piped = run_script(out, "-", "main", false, OutputStyle{}, pipe_fds[0], env);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(piped.ok()) << piped.error().text();
  EXPECT_TRUE(out.text().ends_with("\npiped\n")) << out.text();
}

TEST(ScriptComment, CutsOnlyOutsideQuotes) {
  EXPECT_EQ(cut_script_comment("put k v # note"), "put k v ");
  EXPECT_EQ(cut_script_comment("put k '#' # note"), "put k '#' ");
  EXPECT_EQ(cut_script_comment("put k \"a\\\"#\" #"), "put k \"a\\\"#\" ");
  EXPECT_EQ(cut_script_comment("put k 'a\\' #"), "put k 'a\\' ");
  EXPECT_EQ(cut_script_comment("put k \\#x"), "put k \\#x");
}

}  // namespace
}  // namespace zelvane::commands
