// Loading zelvane-autopilot.toml: defaults, limits, the refusal texts, and the
// enabled switch on a large file.
#include "persist/autopilot_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace zelvane {
namespace {

using testing::ScratchDir;
using testing::write_file;

// Tests call this in a loop on one directory, so each text takes the place of the one before it.
Result<std::optional<LoadedAutopilotFile>, std::string> load_text(const ScratchDir& dir, const std::string& text) {
  write_file(dir.path() / kAutopilotFileName, text);
  return load_autopilot_file(platform::Env::system(), dir.path());
}

// `n` counts pieces, not bytes: a two-byte character repeated 1000 times gives 2000 bytes.
std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(AutopilotFile, MissingFileIsNoFile) {
  ScratchDir dir;
  auto loaded = load_autopilot_file(platform::Env::system(), dir.path());
  ASSERT_TRUE(loaded.ok());
  // A missing file is a success that holds nothing, so callers can tell it from a file that was
  // refused.
  EXPECT_FALSE(loaded->has_value());
}

TEST(AutopilotFile, EmptyFileLoadsWithEveryDefault) {
  ScratchDir dir;
  // The third text is a lone UTF-8 byte order mark and the last has CRLF line ends; neither may
  // count as content.
  for (const std::string& text : std::vector<std::string>{"", "# only comments\n\n# here\n", "\xEF\xBB\xBF", "\r\n# crlf\r\n"}) {
    auto loaded = load_text(dir, text);
    ASSERT_TRUE(loaded.ok() && loaded->has_value()) << text;
    // The first star opens the result, the second the optional inside it.
    const auto& f = **loaded;
    EXPECT_EQ(f.path, (dir.path() / kAutopilotFileName).native());
    EXPECT_EQ(f.shape.enabled, true);
    EXPECT_EQ(f.shape.follow.git_branch, true);
    EXPECT_EQ(f.shape.fork.before_risky, true);
    EXPECT_EQ(f.shape.fork.check, std::nullopt);
    EXPECT_EQ(f.shape.fork.timeout_seconds, 300u);
    EXPECT_EQ(f.shape.fork.max_files, 5u);
    EXPECT_TRUE(f.shape.fork.extra_rules.empty());
    EXPECT_TRUE(f.shape.fork.ignore_rules.empty());
  }
}

TEST(AutopilotFile, LimitsAndTrimmingApply) {
  struct Case {
    std::string text;
    std::optional<std::string> check;
    uint64_t timeout;
    uint64_t max_files;
  };
  // This is 2000 bytes but 1000 characters, and it is accepted: the limit counts characters.
  const std::string two_byte_1000 = repeat("\xC3\xA9", 1000);
  // Numbers out of range are moved to the nearest limit: a timeout of 0 becomes 1 and 7200 becomes
  // 3600. A check command is trimmed first, so a line feed at its end does not make it two lines,
  // and one of blanks only counts as none. The last two cases spell the same key as an inline
  // table and as a dotted key.
  const std::vector<Case> cases = {
      {"[fork]\ntimeout_seconds = 0\nmax_files = 0\n", std::nullopt, 1, 1},
      {"[fork]\ntimeout_seconds = 3600\nmax_files = 1\n", std::nullopt, 3600, 1},
      {"[fork]\ntimeout_seconds = 7200\nmax_files = 2\n", std::nullopt, 3600, 2},
      {"[fork]\ncheck = \"   \"\n", std::nullopt, 300, 5},
      {"[fork]\ncheck = \"  make test\\n\"\n", "make test", 300, 5},
      {"[fork]\ncheck = \"a\\rb\"\n", "a\rb", 300, 5},
      {"[fork]\ncheck = \"" + two_byte_1000 + "\"\n", two_byte_1000, 300, 5},
      {"fork = {check = \"x\"}\n", "x", 300, 5},
      {"fork.check = \"x\"\r\n", "x", 300, 5},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto loaded = load_text(dir, c.text);
    ASSERT_TRUE(loaded.ok()) << c.text << ": " << loaded.error();
    const auto& fork = (*loaded)->shape.fork;
    EXPECT_EQ(fork.check, c.check) << c.text;
    EXPECT_EQ(fork.timeout_seconds, c.timeout) << c.text;
    EXPECT_EQ(fork.max_files, c.max_files) << c.text;
  }
}

TEST(AutopilotFile, RefusesWithItsTexts) {
  ScratchDir dir;
  const std::string path = (dir.path() / kAutopilotFileName).native();
  // The parser's own words follow this prefix and are left unchecked.
  const std::string unusable = path + " is not a usable autopilot file: ";
  // A negative timeout is refused, unlike 0, which is raised to 1. Misspelled keys and unknown
  // tables are refused too, not skipped. The command with 1001 characters and a second line gets
  // the length text, so length is checked before the one-line rule.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"enabled = \"yes\"\n", unusable},
      {"[fork]\ntimeout_seconds = -1\n", unusable},
      {"[fork]\nchek = \"x\"\n", unusable},
      {"[other]\n", unusable},
      {"enabled = = 1\n", unusable},
      {"[fork]\ncheck = \"" + repeat("\xC3\xA9", 1001) + "\"\n",
       path + ": the check command is over 1000 characters"},
      {"[fork]\ncheck = \"" + repeat("x", 1001) + "\\nsecond\"\n", path + ": the check command is over 1000 characters"},
      {"[fork]\ncheck = \"make\\ntest\"\n", path + ": the check command must be one line"},
      {"enabled = true\n\xFF\n", path + " cannot be read: "},
  };
  for (const auto& [text, want] : cases) {
    auto loaded = load_text(dir, text);
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_EQ(loaded.error().substr(0, want.size()), want) << loaded.error();
  }
  // The file has to go first, because a directory cannot be created over it.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto dir_named = load_autopilot_file(platform::Env::system(), dir.path());
  ASSERT_FALSE(dir_named.ok());
  // `rfind` from position 0 can match only at the start, so this tests the prefix; the system's
  // reason after it may vary.
  EXPECT_EQ(dir_named.error().rfind(path + " cannot be read: ", 0), 0u) << dir_named.error();
}

TEST(AutopilotFile, EnabledSwitchOnAMebibyteFileLoadsBack) {
  std::string text = "# Autopilot for this repository.\n";
  while (text.size() < (1u << 20)) text += "# " + repeat("comment ", 8) + "\n";
  // The text has tables but no `enabled` key. In TOML a top-level key must stand before the first
  // table header, or it would belong to that table.
  text += "[follow]\ngit_branch = false\n\n# how forks settle\n[fork]\ncheck = \"make test\"\n";
  auto off = set_autopilot_enabled(text, false);
  ASSERT_TRUE(off.ok());
  // The switch adds exactly 17 bytes, the new line and a blank one.
  EXPECT_EQ(off->size(), text.size() + std::string("enabled = false\n\n").size());
  ScratchDir dir;
  auto loaded = load_text(dir, *off);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Loading proves that the key landed at the top level and that the settings after it still hold.
  EXPECT_EQ((*loaded)->shape.enabled, false);
  EXPECT_EQ((*loaded)->shape.follow.git_branch, false);
  EXPECT_EQ((*loaded)->shape.fork.check, "make test");
}

}  // namespace
}  // namespace zelvane
