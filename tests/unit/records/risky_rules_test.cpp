// The rule set in force for a project and the matching of one command line;
// the built-in examples cross-checked with GNU grep.
#include "records/risky_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zelvane::toml {
namespace {

std::string matched(const RiskyRuleSet& rules, std::string_view command) {
  const RiskyRule* rule = first_matching_rule(*rules, command);
  return rule ? rule->name : "";
}

// GNU grep's count of matching lines of `line` for `pattern` (grep -E -i -c).
// Inside brackets grep takes a backslash literally, so the pattern's `\s` and
// `\x27` there are spelt as grep spells them.
int grep_count(std::string pattern, const std::string& line) {
  std::string ere;
  bool in_bracket = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (!in_bracket && c == '\\' && i + 1 < pattern.size()) {
      ere += pattern.substr(i, 2);
      ++i;
      continue;
    }
    if (in_bracket && pattern.compare(i, 2, "\\s") == 0) {
      ere += "[:space:]";
      ++i;
      continue;
    }
    if (in_bracket && pattern.compare(i, 4, "\\x27") == 0) {
      ere += "'";
      i += 3;
      continue;
    }
    if (c == '[') in_bracket = true;
    if (c == ']') in_bracket = false;
    ere += c;
  }
  char pat[] = "/tmp/zelvane-grep-XXXXXX";
  const int fd = mkstemp(pat);
  EXPECT_EQ(write(fd, ere.data(), ere.size()), static_cast<ssize_t>(ere.size()));
  close(fd);
  char in[] = "/tmp/zelvane-grep-in-XXXXXX";
  const int ifd = mkstemp(in);
  EXPECT_EQ(write(ifd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(ifd);
  FILE* p = popen((std::string("grep -E -i -c -f ") + pat + " " + in).c_str(), "r");
  int count = -1;
  EXPECT_EQ(fscanf(p, "%d", &count), 1);
  pclose(p);
  unlink(pat);
  unlink(in);
  return count;
}

TEST(RiskyRules, EachBuiltInExampleIsMatchedFirstByItsOwnRule) {
  auto rules = builtin_rules_copy();
  ASSERT_TRUE(rules.ok()) << rules.error();
  ASSERT_EQ(rules->size(), 7u);
  for (const RiskyRule& rule : *rules) {
    EXPECT_EQ(matched(rules, rule.example), rule.name);
    EXPECT_EQ(grep_count(rule.pattern, rule.example), 1) << rule.name;
  }
}

TEST(RiskyRules, BuiltInMatchingCases) {
  auto rules = builtin_rules_copy();
  ASSERT_TRUE(rules.ok());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"psql -c 'delete from orders'", "database-shell"},
      {"echo 'DROP TABLE users' | some-tool", "destructive-sql"},
      {"GIT PUSH --FORCE", "history-rewrite"},
      {"git branch -d feature", "history-rewrite"},
      {"echo hi && rm -rf x", "recursive-delete"},
      {"xrm -rf a", ""},
      {"rm dir", ""},
      {"", ""},
  };
  for (const auto& [command, rule] : cases) EXPECT_EQ(matched(rules, command), rule) << command;
  EXPECT_EQ(first_matching_rule({}, "rm -rf /"), nullptr);
}

TEST(RiskyRules, ProjectRuleSets) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::vector<std::string> ignore;
    std::string command;
    std::string rule;
    size_t size;
  };
  std::vector<std::string> fifty_one(50, "never-matches-this");
  fifty_one.push_back("(?<=x)");
  const std::vector<Case> cases = {
      {"an empty pattern matches everything", {""}, {}, "ls", "project", 8},
      {"an empty pattern matches the empty command", {""}, {}, "", "project", 8},
      {"entries after the 50th are not compiled", fifty_one, {}, "ls", "", 57},
      {"ignore names are case-sensitive", {}, {"Migration"}, "npx prisma migrate dev", "migration", 7},
      {"an ignored rule is off", {}, {"migration"}, "npx prisma migrate dev", "", 6},
      {"a project pattern still catches it", {"prisma\\s+migrate"}, {"migration"}, "npx prisma migrate dev",
       "project", 7},
      {"`project` in ignore_rules removes no project pattern", {"foo"}, {"project"}, "FOO", "project", 8},
  };
  for (const auto& c : cases) {
    auto rules = compile_project_rules(c.extra, c.ignore);
    ASSERT_TRUE(rules.ok()) << c.name << ": " << rules.error();
    EXPECT_EQ(rules->size(), c.size) << c.name;
    EXPECT_EQ(matched(rules, c.command), c.rule) << c.name;
  }
  auto with_project = compile_project_rules(std::vector<std::string>{"foo"}, {});
  ASSERT_TRUE(with_project.ok());
  EXPECT_EQ(with_project->back().family, "this project's own rules");
  EXPECT_EQ(with_project->back().example, "");
  EXPECT_EQ(with_project->back().pattern, "foo");
}

TEST(RiskyRules, LookAroundIsRefusedNamingThePattern) {
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"(?<=x)"},
                                               std::vector<std::string>{"ok", "(?=y)"}}) {
    auto rules = compile_project_rules(extra, {});
    ASSERT_FALSE(rules.ok());
    const std::string want = "`" + extra.back() + "` is not a valid pattern: ";
    EXPECT_EQ(rules.error().substr(0, want.size()), want) << rules.error();
  }
}

TEST(RiskyRules, OnlyTheFirst16KiBAreSearched) {
  auto rules = compile_project_rules(std::vector<std::string>{"\xC3\xA9$", "\xC3\xA9z"}, {});
  ASSERT_TRUE(rules.ok());
  const std::string late_risk = std::string(16390, 'a') + " rm -rf x " + std::string(20000 - 16400, 'b');
  EXPECT_EQ(late_risk.size(), 20000u);
  EXPECT_EQ(matched(rules, late_risk), "");
  EXPECT_EQ(matched(rules, " rm -rf x " + late_risk), "recursive-delete");

  // A two-byte character that begins at byte 16,383 is searched whole; what
  // follows it is not.
  const std::string straddling = std::string(16383, 'a') + "\xC3\xA9z";
  EXPECT_EQ(searched_command(straddling).size(), 16385u);
  const RiskyRule* rule = first_matching_rule(*rules, straddling);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->pattern, "\xC3\xA9$");
}

}  // namespace
}  // namespace zelvane::toml
