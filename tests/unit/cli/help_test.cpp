// Help texts: golden files for the root and a few subcommands (-h and
// --help), and hidden items kept out of every listing. Set
// ZELVANE_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate
// change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/parse.h"

namespace zelvane::cli {
namespace {

std::string outcome_text(std::vector<std::string> args) {
  args.insert(args.begin(), "zelvane");
  ParseOutcome o = parse_command_line(args);
  EXPECT_FALSE(o.ok());
  if (o.ok()) return {};
  return o.print().text;
}

std::string golden_path(const std::string& name) {
  return std::string(ZELVANE_TEST_DATA) + "/cli/help/" + name + ".txt";
}

void check_golden(const std::string& name, const std::string& actual) {
  std::string path = golden_path(name);
  if (std::getenv("ZELVANE_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden file " << path;
}

TEST(Help, GoldenFiles) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  std::vector<Case> cases = {
      {"root-short", {"-h"}},          {"root-long", {"--help"}},
      {"put-short", {"put", "-h"}},    {"put-long", {"put", "--help"}},
      {"serve-short", {"serve", "-h"}}, {"serve-long", {"serve", "--help"}},
      {"task-short", {"task", "-h"}},  {"task-add-long", {"task", "add", "--help"}},
      {"init-long", {"init", "--help"}}, {"autopilot-short", {"autopilot", "-h"}},
      {"completions-long", {"completions", "--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check_golden(c.name, outcome_text(c.args));
  }
}

TEST(Help, HiddenItemsAreLeftOut) {
  std::string root = outcome_text({"--help"});
  EXPECT_EQ(root.find("crash-writer"), std::string::npos);
  EXPECT_NE(root.find("  demo "), std::string::npos);
  for (const char* flag : {"-h", "--help"}) {
    std::string serve = outcome_text({"serve", flag});
    EXPECT_EQ(serve.find("session-timeout"), std::string::npos);
    EXPECT_NE(serve.find("--port <PORT>"), std::string::npos);
    std::string autopilot = outcome_text({"autopilot", flag});
    EXPECT_EQ(autopilot.find("  hook "), std::string::npos);
    EXPECT_NE(autopilot.find("  check "), std::string::npos);
  }
  // Hidden items still parse.
  std::vector<std::string> argv = {"zelvane", "autopilot", "hook"};
  EXPECT_TRUE(parse_command_line(argv).ok());
  // The long help shows the long texts; the short one the summaries.
  std::string serve_long = outcome_text({"serve", "--help"});
  EXPECT_NE(serve_long.find("The chosen port goes in the endpoint file"), std::string::npos);
  EXPECT_NE(serve_long.find("Started for you when a client needs one"), std::string::npos);
  std::string serve_short = outcome_text({"serve", "-h"});
  EXPECT_EQ(serve_short.find("The chosen port goes in the endpoint file"), std::string::npos);
  EXPECT_NE(serve_short.find("[default: 10000]"), std::string::npos);
  EXPECT_NE(serve_short.find("[default: 1000]"), std::string::npos);
}

}  // namespace
}  // namespace zelvane::cli
