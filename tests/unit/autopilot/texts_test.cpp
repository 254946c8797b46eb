#include "autopilot/texts.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zelvane::autopilot {
namespace {

TEST(OneLine, FoldsWhiteSpaceAndCutsAtEightyCharacters) {
  const std::string eighty(80, 'a');
  const std::string eighty_one = std::string(40, 'b') + " " + std::string(40, 'c');
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {eighty, eighty},
      {eighty_one, std::string(40, 'b') + " " + std::string(38, 'c') + "\u2026"},
      {" \t\n ", ""},
      {"git   push\t--force\norigin", "git push --force origin"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.want) << c.text;
  // Characters, not bytes: 81 two-byte letters are cut after 79.
  std::string umlauts;
  for (int i = 0; i < 81; ++i) umlauts += "\u00e4";
  std::string cut;
  for (int i = 0; i < 79; ++i) cut += "\u00e4";
  EXPECT_EQ(one_line(umlauts), cut + "\u2026");
}

TEST(FailedCheckLesson, WordsEachFactOfTheCheck) {
  const tools::OpenFork fork{"autopilot/main/1", "main", "history-rewrite", "git push --force", std::nullopt,
                             tools::ForkKind::kCommand};
  const std::string start = "autopilot: `git push --force` (rule: history-rewrite) failed";
  struct Case {
    ordered_json request;
    std::string want;
  };
  const Case cases[] = {
      {{{"check", nullptr}, {"exit_code", 1}}, start + ", exit 1"},
      {{{"check", ""}, {"exit_code", 101}}, start + " , exit 101"},
      {{{"check", "make   test"}, {"exit_code", -1}}, start + " make test, exit -1"},
      {{{"exit_code", 2.5}}, start},
      {{{"timed_out", true}, {"timeout_seconds", nullptr}, {"exit_code", 3}}, start + ", timed out"},
      {{{"timed_out", true}, {"timeout_seconds", 30}}, start + ", timed out after 30 s"},
      {{{"timed_out", false}, {"exit_code", 2}, {"last_line", "   "}}, start + ", exit 2"},
      {{{"exit_code", 2}, {"last_line", "  FAILED   tests/x  "}}, start + ", exit 2: FAILED tests/x"},
      {{{"last_line", std::string(150, 'z')}}, start + ": " + std::string(100, 'z')},
      {{{"check", std::string(100, 'k')}}, start + " " + std::string(60, 'k')},
      {ordered_json::array(), start},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failed_check_lesson(fork, settle_request("failed", c.request).check), c.want) << c.request.dump();
}

TEST(ForkViews, KeepTheirKeyOrder) {
  auto store = store_new("main");
  auto session = tools::new_tool_session(store);
  tools::set_session_client_id(*session, "sess-1");
  EXPECT_FALSE(open_fork_entry(*session, std::nullopt));
  session->autopilot.with([](tools::SessionAutopilot& s) {
    s.open_fork = tools::OpenFork{"autopilot/main/1", "main", "edits", "edits to 6 files, past the limit of 5",
                                  std::string("t1"), tools::ForkKind::kEdits};
  });
  EXPECT_EQ(open_fork_entry(*session, std::nullopt)->dump(),
            R"({"fork":"autopilot/main/1","parent":"main","rule":"edits",)"
            R"("action":"edits to 6 files, past the limit of 5","kind":"edits","session":"sess-1"})");
  EXPECT_TRUE(open_fork_entry(*session, std::string("t1")));
  EXPECT_FALSE(open_fork_entry(*session, std::string("t2")));
  EXPECT_EQ((*session_fork_entry(*session))["client"], nullptr);
  tools::set_session_client_name(*session, "claude-code");
  EXPECT_EQ((*session_fork_entry(*session))["client"], "Claude Code");
}

}  // namespace
}  // namespace zelvane::autopilot
