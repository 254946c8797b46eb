// Plan templates: the built-in texts byte for byte (rebuilt here from their
// tables and the layout rule), Python's tomllib as an independent reader, and
// the user templates of a data directory's `plans` folder.
#include "board/plan_templates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/plan_check.h"
#include "test_env.h"

namespace zelvane::board {
namespace {

// Holds the expected wording as rows of plain strings, from which render() makes a complete TOML
// text for each template. Those texts serve as the measure for the built-ins, so a change to a
// built-in needs the same change in tables() or render(). The built-ins are then also read by two
// parsers, to show that the layout is usable and not only equal. Later tests write files into a
// scratch directory and follow them through the listing, which merges them with the built-ins by
// name.
struct Row {
  const char* id;
  const char* title;
  const char* detail;                  // "" when none
  std::vector<std::string> depends_on;
  bool accept;                         // an `accept = ""` line
};

// One expected template. The rows stand in file order, which both the rendered text and the ids
// printed by tomllib follow.
struct Table {
  const char* name;
  const char* description;
  // Kept per table because `upgrade` words this line differently from the others.
  const char* second_comment;
  std::vector<Row> rows;
};

// Finishes the sentence that begins in the first comment line of render(), so the two have to be
// changed together.
const char* kTestLine = "# is done, such as your test command. An empty one is never run.";

// Built on the first call and then shared by reference. The order counts, because the tests match
// built-ins to tables by index.
const std::vector<Table>& tables() {
  static const std::vector<Table> t{
      {"feature",
       "Ship a feature: agree what it does, build and test it, document it, check it end to end",
       kTestLine,
       {{"design", "Agree what the feature does, including its edge cases",
         "Record the behaviour and the reason for it as a decision, so every agent builds the same thing.", {}, false},
        {"build", "Build the smallest change that delivers it",
         "Fork memory before anything risky, and discard with a lesson if an approach does not work.", {"design"},
         false},
        {"tests", "Write tests for the behaviour and each edge case", "", {"design"}, true},
        {"docs", "Document it where its users will look", "", {"build"}, false},
        {"verify", "Run everything and try the feature end to end", "", {"build", "tests"}, true}}},
      {"bugfix",
       "Fix a bug: reproduce it, prove it with a failing test, fix the cause, check for its siblings",
       kTestLine,
       {{"reproduce", "Reproduce the bug and record the exact steps",
         "Store the steps and what you saw as a fact, with the files involved as its sources.", {}, false},
        {"test", "Write a test that fails because of the bug", "", {"reproduce"}, false},
        {"fix", "Fix the cause, not the symptom, so the new test passes", "", {"test"}, true},
        {"siblings", "Run the whole suite and look for the same mistake elsewhere", "", {"fix"}, true}}},
      {"refactor",
       "Refactor safely: a green baseline, tests around the code, small steps, the same behaviour after",
       kTestLine,
       {{"baseline", "Make sure everything passes before touching anything", "", {}, true},
        {"cover", "Add tests around the code you will change, where it has too few", "", {"baseline"}, false},
        {"change", "Change the structure in small steps, keeping behaviour the same",
         "Fork memory first; merge if it worked, discard with a lesson if it did not.", {"cover"}, false},
        {"verify", "Run everything again: nothing a user can see may have changed", "", {"change"}, true}}},
      {"upgrade",
       "Upgrade a dependency: read what changed, bump it, fix what broke, prove it still works",
       "# is done, such as your build and test commands. An empty one is never run.",
       {{"read", "Read the release notes between the two versions",
         "Record each breaking change that affects this project as a decision or a fact.", {}, false},
        {"bump", "Change the version and update the lock file", "", {"read"}, false},
        {"repair", "Fix what the upgrade broke", "", {"bump"}, false},
        {"verify", "Build and run everything on the new version", "", {"repair"}, true}}},
      {"tests",
       "Write tests for existing code: find what is untested, cover the main paths and the edges, prove the tests "
       "can fail",
       kTestLine,
       {{"survey", "List what the code does and which parts have no tests",
         "Store the list as a fact with the source files, so it is flagged stale if the code changes.", {}, false},
        {"main", "Test the main behaviour", "", {"survey"}, false},
        {"edges", "Test the edge cases and the errors", "", {"survey"}, false},
        {"verify", "Run the new tests, and check each one fails when the code it tests is broken", "",
         {"main", "edges"}, true}}},
  };
  return t;
}

// Escapes nothing, so a table string must not hold a double quote or a backslash, or the rendered
// TOML would change its meaning.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The layout rule for template texts.
std::string render(const Table& t) {
  // The blank line before the comments is written here, while each task block starts with its own
  // newline. That puts one blank line between blocks and none at the end of the text.
  std::string out = "description = " + quoted(t.description) + "\n\n";
  out += "# Fill in each empty `accept` once with a command that exits 0 when that task\n";
  out += std::string(t.second_comment) + "\n";
  for (const auto& r : t.rows) {
    out += "\n[[task]]\nid = " + quoted(r.id) + "\ntitle = " + quoted(r.title) + "\n";
    // Looks at the first character: in "" that is the closing zero, so a row without detail gets
    // no line at all.
    if (*r.detail) out += "detail = " + quoted(r.detail) + "\n";
    if (!r.depends_on.empty()) {
      out += "depends_on = [";
      // The separator goes in front of every item but the first, so two items give `["build",
      // "tests"]` with no comma left over.
      for (size_t i = 0; i < r.depends_on.size(); ++i) out += (i ? ", " : "") + quoted(r.depends_on[i]);
      out += "]\n";
    }
    if (r.accept) out += "accept = \"\"\n";
  }
  return out;
}

TEST(PlanTemplates, BuiltInsAreTheTablesByteForByte) {
  const auto built_in = built_in_plan_templates();
  // Stops the test when the counts differ, since the loop uses one index for both lists.
  ASSERT_EQ(built_in.size(), tables().size());
  for (size_t i = 0; i < built_in.size(); ++i) {
    EXPECT_EQ(built_in[i].first, tables()[i].name);
    EXPECT_EQ(built_in[i].second, render(tables()[i])) << tables()[i].name;
  }
}

TEST(PlanTemplates, BuiltInsParseWithTomllibAndPassThePlanCheck) {
  testing::ScratchDir dir;
  for (const auto& [name, text] : built_in_plan_templates()) {
    const auto path = dir.path() / (name + ".toml");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it. Binary mode keeps the newlines as they are.
    std::ofstream(path, std::ios::binary) << text;
    // tomllib reads the file and prints the ids in order, one line.
    const std::string cmd = "/usr/bin/python3 -c 'import sys,tomllib; d=tomllib.load(open(sys.argv[1],\"rb\")); "
                            "print(\" \".join(t[\"id\"] for t in d[\"task\"]))' " + path.string();
    // popen hands the command to a shell, which is why the script stands in single quotes and uses
    // only double quotes inside.
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    // At most 511 bytes are read, and the count n, not a closing zero, marks the end of the text.
    // Reading comes before pclose, which ends the stream.
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    // pclose waits for the process and returns its status, so a text that tomllib cannot parse
    // shows up here with the template's name.
    ASSERT_EQ(::pclose(p), 0) << name;
    std::string expected;
    for (const auto& t : tables())
      if (t.name == name)
        for (const auto& r : t.rows) expected += (expected.empty() ? "" : " ") + std::string(r.id);
    // Python's print ends the line with one newline. For `bugfix` the whole output is `reproduce
    // test fix siblings` and that newline.
    EXPECT_EQ(std::string(buf, n), expected + "\n");

    auto plan = parse_plan_file(text);
    ASSERT_TRUE(plan.ok()) << name << ": " << plan.error();
    // The parser drops an empty command, so rows with the `accept` line and rows without it look
    // the same here.
    for (const auto& task : plan->task) EXPECT_FALSE(task.accept) << "an empty accept is never run";
    EXPECT_FALSE(check_plan_template(text).problem);
  }
}

TEST(PlanTemplates, ListWithoutUserTemplates) {
  testing::ScratchDir dir;
  // The first round has no data directory, the second has one without a `plans` folder. Neither is
  // an error, and both give the built-ins alone.
  for (const auto& data_dir : {std::optional<std::filesystem::path>(), std::optional(dir.path())}) {
    const auto list = list_plan_templates(platform::Env::system(), data_dir);
    ASSERT_EQ(list.size(), 5u);
    const char* names[] = {"feature", "bugfix", "refactor", "upgrade", "tests"};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(list[i].name, names[i]);
      EXPECT_EQ(list[i].source, "built-in");
      EXPECT_EQ(list[i].description, tables()[i].description);
      EXPECT_FALSE(list[i].problem);
    }
  }
}

TEST(PlanTemplates, UserTemplatesReplaceOrFollowTheBuiltIns) {
  testing::ScratchDir dir;
  const auto plans = dir.path() / "plans";
  std::filesystem::create_directories(plans / "old.toml");  // a folder: never a template
  const std::string mine = "description = \"mine\"\n[[task]]\nid = \"a\"\ntitle = \"A\"\ndepends_on = [\"setup\"]\n";
  // Shares its name with a built-in, so it takes over that place at index 0 instead of being added
  // at the end.
  std::ofstream(plans / "feature.toml") << mine;
  // Valid TOML but not a plan. Such a file stays in the list with its problem, so its owner can
  // see why it is unusable.
  std::ofstream(plans / "zz.toml") << "x = 1\n";
  std::ofstream(plans / "loop.toml")
      << "[[task]]\nid = \"a\"\ntitle = \"A\"\ndepends_on = [\"b\"]\n[[task]]\nid = \"b\"\ntitle = \"B\"\n"
         "depends_on = [\"a\"]\n";
  std::ofstream(plans / "fix.toml") << mine;
  // None of these three is listed: `notes.txt` has another extension, `Feature.TOML` has it in
  // capitals, and `.toml` has no name in front of it.
  std::ofstream(plans / "notes.txt") << mine;
  std::ofstream(plans / "Feature.TOML") << mine;
  std::ofstream(plans / ".toml") << mine;

  const auto list = list_plan_templates(platform::Env::system(), dir.path());
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t.name);
  // The built-ins keep their places and the new names follow in sorted order, fix, loop, zz,
  // although they were written as zz, loop, fix.
  EXPECT_EQ(names, (std::vector<std::string>{"feature", "bugfix", "refactor", "upgrade", "tests", "fix", "loop", "zz"}));
  EXPECT_EQ(list[0].text, mine);
  // A template that replaces a built-in gives its file path as the source, which tells the two
  // apart under one name.
  EXPECT_EQ(list[0].source, (plans / "feature.toml").string());
  EXPECT_EQ(list[0].description, "mine");
  EXPECT_FALSE(list[0].problem);  // a dependency outside the plan is allowed
  // Index 6 is `loop`. Its cycle lies inside the file, so it is a problem on any board, unlike the
  // dependency on `setup` above, which a board may satisfy.
  EXPECT_EQ(list[6].problem, "the plan has a cycle, so none of it could ever be ready: a -> b -> a");
  EXPECT_EQ(list[7].description, "");
  // Has to be an ASSERT, because the next line reads through the optional.
  ASSERT_TRUE(list[7].problem);
  EXPECT_EQ(list[7].problem->rfind("does not parse: ", 0), 0u);
}

TEST(PlanTemplates, ReadPlanTextNamesTheFile) {
  auto missing = read_plan_text(platform::Env::system(), "/nonexistent/plan.toml");
  ASSERT_FALSE(missing.ok());
  // Only the prefix is compared; the reason after the colon is left open.
  EXPECT_EQ(missing.error().rfind("cannot read /nonexistent/plan.toml: ", 0), 0u);
}

}  // namespace
}  // namespace zelvane::board
