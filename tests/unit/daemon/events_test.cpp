/*
 * Compares event lines and the greeting as whole strings, so that field order, left-out fields and
 * the closing newline all count. The last test runs a table of commands through
 * event_key_and_branch, which picks the key and branch text to report for each.
 */
#include "daemon/events.h"

#include "base/version.h"
#include "cli/declarations.h"

#include <gtest/gtest.h>


namespace zelvane::daemon {
namespace {

TEST(EventLine, LeavesOutAbsentFieldsAndKeepsTheOrder) {
  Event e;
  e.schema = 1;
  e.time = "2026-01-02T03:04:05Z";
  e.kind = "operation";
  e.client = "zelvane-cli";
  // `ok` is written even when false, while the optional fields vanish when unset.
  EXPECT_EQ(event_line(e), R"({"schema":1,"time":"2026-01-02T03:04:05Z","kind":"operation","client":"zelvane-cli","ok":false})"
                           "\n");
  e.client_id = "id";
  e.namespace_ = "ns";
  e.operation = "put";
  e.key = "k";
  e.branch = "main";
  e.detail = "d";
  e.ok = true;
  e.error = "x";
  EXPECT_EQ(event_line(e),
            R"({"schema":1,"time":"2026-01-02T03:04:05Z","kind":"operation","client":"zelvane-cli","client_id":"id",)"
            R"("namespace":"ns","operation":"put","key":"k","branch":"main","detail":"d","ok":true,"error":"x"})"
            "\n");
}

TEST(EventLine, TextThatIsNotUtf8GivesAnEmptyLine) {
  Event e;
  // The byte 0xff can't occur in UTF-8. The line shrinks to its newline, and no exception reaches
  // the caller.
  e.client = "\xff";
  EXPECT_EQ(event_line(e), "\n");
}

TEST(Greeting, CompactWithTheClientsInOrder) {
  const std::string hello = std::string(R"({"schema":1,"kind":"hello","version":")") + kZelvaneVersion + "\",";
  EXPECT_EQ(events_greeting_line({}, 8080), hello + R"("port":8080,"clients":[]})" "\n");
  EXPECT_EQ(events_greeting_line({{"a", "x"}}, 1),
            hello + R"("port":1,"clients":[{"client":"a","namespace":"x"}]})" "\n");
}

TEST(EventKeyAndBranch, PerCommand) {
  struct Case {
    Command command;
    std::optional<std::string> key;
    std::string branch;
  };
  command::Merge merge_no_target{"feature", std::nullopt, "fail"};
  command::Merge merge_target{"feature", "release", "fail"};
  // Both key and prefix are set here, and the key wins; the prefix is reported only when there is
  // no key.
  command::At at_key;
  at_key.key = "k";
  at_key.prefix = "p";
  command::At at_prefix;
  at_prefix.prefix = "p";
  // Without a namespace the key is the bare task id; with "web" it becomes "web:task:t1". A task
  // list names no single task, so it has no key even with a namespace.
  command::Task claim{task_action::Claim{"t1", 300}, std::nullopt, std::nullopt};
  command::Task claim_ns{task_action::Claim{"t1", 300}, std::string("web"), std::nullopt};
  command::Task list{task_action::List{}, std::string("web"), std::nullopt};
  command::Search search;
  // An empty prefix is still reported as an empty key for a search, whereas `Ls` with an empty
  // prefix reports none.
  search.prefix = "";
  const Case cases[] = {
      {command::Put{"k"}, "k", "main"},
      {command::Ls{"", std::nullopt, false}, std::nullopt, "main"},
      {command::Ls{"p", std::nullopt, false}, "p", "main"},
      {search, "", "main"},
      {at_key, "k", "main"},
      {at_prefix, "p", "main"},
      {command::Fork{"exp"}, std::nullopt, "exp"},
      {merge_no_target, std::nullopt, "feature -> main"},
      {merge_target, std::nullopt, "feature -> release"},
      {command::Diff{"a", "b"}, std::nullopt, "a .. b"},
      {command::Discard{"exp"}, std::nullopt, "exp"},
      {claim, "t1", "main"},
      {claim_ns, "web:task:t1", "main"},
      {list, std::nullopt, "main"},
      {command::Branches{}, std::nullopt, "main"},
  };
  for (const Case& c : cases) {
    // "main" is the branch of the call itself. Commands that name their own branches replace it or
    // join it: a merge of "feature" without a target reads "feature -> main".
    EventKeyAndBranch got = event_key_and_branch(c.command, "main");
    EXPECT_EQ(got.key, c.key) << command_name(c.command);
    EXPECT_EQ(got.branch, c.branch) << command_name(c.command);
  }
}

}  // namespace
}  // namespace zelvane::daemon
