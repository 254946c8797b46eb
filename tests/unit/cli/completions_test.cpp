// Completion scripts in real shells: bash with bash-completion, fish with
// `complete -C`, zsh and elvish driven through tmux. PowerShell is not in
// Debian, so its script is checked against a golden file (set
// ZELVANE_UPDATE_GOLDEN=1 to rewrite it after a deliberate change).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/completions.h"
#include "cli/command_table.h"

namespace zelvane::cli {
namespace {

namespace fs = std::filesystem;

std::string script_for(std::string_view shell) {
  std::ostringstream out;
  auto r = completions_command(out, shell);
  EXPECT_TRUE(r.ok());
  return out.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs a shell command line and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

bool have(const char* program) {
  return run(std::string("command -v ") + program + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class CompletionScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zelvane-completions-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CompletionScripts, CommandRefusesUnknownShellsAndFollowsLetterCase) {
  std::ostringstream out;
  auto r = completions_command(out, "tcsh");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no completion script for `tcsh`");
  EXPECT_TRUE(out.str().empty());
  EXPECT_EQ(script_for("BASH"), script_for("bash"));
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  auto w = completions_command(broken, "zsh");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().rfind("cannot write output: ", 0), 0u);
}

TEST_F(CompletionScripts, HiddenItemsAreNeverOffered) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell", "elvish"}) {
    SCOPED_TRACE(shell);
    std::string s = script_for(shell);
    EXPECT_EQ(s.find("crash-writer"), std::string::npos);
    EXPECT_EQ(s.find("session-timeout"), std::string::npos);
    EXPECT_EQ(s.find("What a client's hook runs"), std::string::npos);
    EXPECT_EQ(s.find("The client whose hook this is"), std::string::npos);
    EXPECT_NE(s.find("completions"), std::string::npos);
  }
  EXPECT_NE(script_for("bash").find("echo \"status on off rules check help\""),
            std::string::npos);
}

TEST_F(CompletionScripts, PowerShellGoldenFile) {
  std::string path = std::string(ZELVANE_TEST_DATA) + "/cli/completions/zelvane.ps1";
  std::string actual = script_for("powershell");
  if (std::getenv("ZELVANE_UPDATE_GOLDEN")) {
    write_file(path, actual);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str());
}

TEST_F(CompletionScripts, Bash) {
  if (!have("bash") || !fs::exists("/usr/share/bash-completion/bash_completion"))
    GTEST_SKIP() << "bash-completion is not installed (scripts/deps.sh --test)";
  // Installed where bash-completion looks for it and loaded on demand.
  write_file(dir_ / "user/completions/zelvane", script_for("bash"));
  std::string driver =
      "export BASH_COMPLETION_USER_DIR=" + sh_quote((dir_ / "user").string()) + "\n"
      "source /usr/share/bash-completion/bash_completion\n"
      "_completion_loader zelvane\n"
      "fn=$(complete -p zelvane | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
      "t() {\n"
      "  COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()\n"
      "  COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
      "  \"$fn\" zelvane \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  echo \"${COMPREPLY[*]}\"\n"
      "}\n";
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  std::vector<Case> cases = {
      {{"zelvane", "ta"}, "task"},
      {{"zelvane", "c"}, "call completions"},
      {{"zelvane", "cr"}, ""},
      {{"zelvane", "task", "a"}, "add"},
      {{"zelvane", "--json", "task", "--namespace", "p", "c"}, "claim"},
      {{"zelvane", "-b", "task", "ta"}, "task"},
      {{"zelvane", "--color", "a"}, "auto always"},
      {{"zelvane", "--color", "=", "n"}, "never"},
      {{"zelvane", "serve", "--fsync", ""}, "always interval never"},
      {{"zelvane", "serve", "--s"}, ""},
      {{"zelvane", "maintain", ""}, "on off status"},
      {{"zelvane", "autopilot", "h"}, "help"},
      {{"zelvane", "help", "ta"}, "task"},
      {{"zelvane", "task", "help", "cl"}, "claim"},
      {{"zelvane", "init", "--sc"}, "--scope"},
      {{"zelvane", "task", "add", "x", "--ti"}, "--timeout"},
      {{"zelvane", "task", "list", "--status", "b"}, "blocked"},
      {{"zelvane", "stats", "--project", "x", "--"},
       "--project --branch --json --color --ephemeral --data-dir --help --version"},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& w : c.words) words += " " + sh_quote(w);
    driver += "t" + words + "\n";
  }
  write_file(dir_ / "driver.sh", driver);
  std::string out = run("bash --norc --noprofile " + sh_quote((dir_ / "driver.sh").string()) +
                        " 2>&1");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), cases.size()) << out;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string line;
    for (const auto& w : cases[i].words) line += w + " ";
    EXPECT_EQ(lines[i], cases[i].expected) << line;
  }
}

TEST_F(CompletionScripts, Fish) {
  if (!have("fish")) GTEST_SKIP() << "fish is not installed (scripts/deps.sh --test)";
  write_file(dir_ / "zelvane.fish", script_for("fish"));
  struct Case {
    std::string line;
    std::string expected;  // candidates, one per line, without descriptions
  };
  std::vector<Case> cases = {
      {"zelvane ta", "task\n"},
      {"zelvane crash-w", ""},
      {"zelvane task a", "add\n"},
      {"zelvane --json plan --namespace p w", "write\n"},
      {"zelvane -b task ta", "task\n"},
      {"zelvane --color ", "always\nauto\nnever\n"},
      {"zelvane serve --fs", "--fsync\n"},
      {"zelvane serve --se", ""},
      {"zelvane maintain ", "off\non\nstatus\n"},
      {"zelvane autopilot h", "help\n"},
      {"zelvane help ta", "task\n"},
      {"zelvane task help cl", "claim\n"},
      {"zelvane task add x --na", "--namespace\n"},
  };
  std::string driver = "source " + sh_quote((dir_ / "zelvane.fish").string()) + "\n";
  for (const auto& c : cases)
    driver += "complete -C " + sh_quote(c.line) + " | string replace -r '\\t.*' ''; echo ---\n";
  write_file(dir_ / "driver.fish", driver);
  std::string out = run("fish --no-config " + sh_quote((dir_ / "driver.fish").string()) + " 2>&1");
  std::vector<std::string> blocks;
  std::string block;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l == "---") {
      blocks.push_back(block);
      block.clear();
    } else {
      block += l + "\n";
    }
  }
  ASSERT_EQ(blocks.size(), cases.size()) << out;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(blocks[i], cases[i].expected) << cases[i].line;
}

// A shell running inside a detached tmux session on its own server socket.
class TmuxShell {
 public:
  TmuxShell(const fs::path& dir, const std::string& shell_command)
      : socket_((dir / "tmux.sock").string()) {
    run(tmux() + " new-session -d -x 200 -y 50 " +
        sh_quote("env -i HOME=" + dir.string() + " TERM=xterm PATH=/usr/bin:/bin " +
                 shell_command) +
        " </dev/null >/dev/null 2>&1");
  }
  ~TmuxShell() { run(tmux() + " kill-server </dev/null >/dev/null 2>&1"); }
  TmuxShell(const TmuxShell&) = delete;
  TmuxShell& operator=(const TmuxShell&) = delete;

  void keys(const std::string& literal) { run(tmux() + " send-keys -l " + sh_quote(literal)); }
  void key(const std::string& name) { run(tmux() + " send-keys " + name); }
  std::string screen() { return run(tmux() + " capture-pane -p"); }

  // Waits until the screen holds `text`; returns the last screen seen.
  std::string wait_for(const std::string& text, int millis = 8000) {
    std::string s;
    for (int waited = 0; waited < millis; waited += 50) {
      s = screen();
      if (s.find(text) != std::string::npos) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
  }
  // Lets the shell settle after a key, for checks that something is absent.
  std::string settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return screen();
  }

 private:
  std::string tmux() const { return "tmux -S " + sh_quote(socket_); }
  std::string socket_;
};

struct TmuxCase {
  std::string typed;
  std::vector<std::string> shown;      // texts the screen must show after Tab
  std::vector<std::string> not_shown;  // texts it must not show
};

// Types each case into one shell session, presses Tab and checks the
// screen; `reset` brings back an empty prompt between cases.
void run_tmux_cases(TmuxShell& sh, const std::vector<TmuxCase>& cases,
                    const std::function<void()>& reset) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    reset();
    sh.keys(c.typed);
    sh.key("Tab");
    std::string screen = c.shown.empty() ? sh.settle() : sh.wait_for(c.shown.front(), 15000);
    for (const auto& t : c.shown) EXPECT_NE(screen.find(t), std::string::npos) << screen;
    if (!c.shown.empty()) screen = sh.settle();
    for (const auto& t : c.not_shown) EXPECT_EQ(screen.find(t), std::string::npos) << screen;
  }
}

TEST_F(CompletionScripts, Zsh) {
  if (!have("zsh") || !have("tmux")) GTEST_SKIP() << "zsh or tmux is not installed";
  write_file(dir_ / "functions/_zelvane", script_for("zsh"));
  TmuxShell sh(dir_, "zsh -f");
  sh.keys("PS1='> '; fpath=(" + (dir_ / "functions").string() +
          " $fpath); autoload -Uz compinit; compinit -u -D; clear; echo READY");
  sh.key("Enter");
  ASSERT_NE(sh.wait_for("READY\n>").find("READY\n>"), std::string::npos) << sh.screen();
  int n = 0;
  auto reset = [&] {
    sh.key("C-c");
    std::string mark = "CASE" + std::to_string(++n);
    sh.keys("clear; echo " + mark);
    sh.key("Enter");
    sh.wait_for(mark + "\n>");
  };
  run_tmux_cases(sh,
                 {
                     {"zelvane ta", {"> zelvane task"}, {}},
                     {"zelvane task a", {"> zelvane task add"}, {}},
                     {"zelvane --color a", {"always", "auto"}, {"never"}},
                     {"zelvane serve --fs", {"> zelvane serve --fsync="}, {}},
                     {"zelvane autopilot ", {"status", "rules", "check"}, {"\nhook "}},
                     {"zelvane cr", {}, {"crash-writer"}},
                     {"zelvane serve --se", {}, {"session-timeout"}},
                     {"zelvane maintain ", {"on", "off", "status"}, {}},
                     {"zelvane help ta", {"> zelvane help task"}, {}},
                     {"zelvane task help cl", {"> zelvane task help claim"}, {}},
                 },
                 reset);
}

TEST_F(CompletionScripts, Elvish) {
  if (!have("elvish") || !have("tmux")) GTEST_SKIP() << "elvish or tmux is not installed";
  write_file(dir_ / "zelvane.elv", script_for("elvish"));
  // Started through sh: as the session's own command elvish sometimes ended at once.
  TmuxShell sh(dir_, "sh -c 'elvish -norc'");
  sh.keys("eval (slurp < " + (dir_ / "zelvane.elv").string() + "); echo READY");
  sh.key("Enter");
  ASSERT_NE(sh.wait_for("READY").find("READY"), std::string::npos) << sh.screen();
  int n = 0;
  auto reset = [&] {
    sh.key("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sh.key("C-u");
    std::string mark = "CASE" + std::to_string(++n);
    sh.keys("clear; echo " + mark);
    sh.key("Enter");
    sh.wait_for(mark + "\n");
  };
  run_tmux_cases(sh,
                 {
                     {"zelvane ta", {"zelvane task"}, {}},
                     {"zelvane --color ", {"always", "auto", "never"}, {}},
                     {"zelvane autopilot ", {"status", "rules", "check"}, {"\nhook "}},
                     {"zelvane serve --", {"--fsync", "--port"}, {"session-timeout"}},
                     {"zelvane c", {"call", "completions"}, {"crash-writer"}},
                     {"zelvane task add x --na", {"--namespace"}, {}},
                     {"zelvane help ta", {"zelvane help task"}, {}},
                 },
                 reset);
}

}  // namespace
}  // namespace zelvane::cli
