// Marking tasks done against their acceptance results.
#include <gtest/gtest.h>

#include "board/claim_actions.h"
#include "board/task_actions.h"
#include "board_fixture.h"

namespace zelvane::board {
namespace {

struct Done : BoardFixture {
  const Claimant me{"me", "1"};
  void add(const std::string& id, std::optional<std::string> accept) {
    NewTask t;
    t.title = "T";
    t.id = id;
    t.accept = std::move(accept);
    ASSERT_TRUE(task_add(store, "main", ns, t, std::nullopt).ok());
  }
  BoardOutcome done(const std::string& id, std::optional<Acceptance> a) {
    return task_done_accept(claims, store, "main", task_key(ns, id), me, a);
  }
  static Acceptance run(std::string command, std::optional<int32_t> code, bool timed_out = false) {
    return Acceptance{std::move(command), code, timed_out, 1, "out"};
  }
};

TEST_F(Done, WithoutAcceptanceCommand) {
  add("plain", std::nullopt);
  auto r = done("plain", run("whatever", 1));  // ignored
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(keys_of(*r), (Keys{"action", "key", "changed", "status", "commit"}));
  EXPECT_EQ(stored("plain")["status"], "done");
}

TEST_F(Done, PassedAndFailedAcceptances) {
  add("t", "  make check  ");
  struct Case {
    Acceptance a;
    bool accepted;
    std::string status;
    Keys keys;
  } cases[] = {
      {run("make check", 0), true, "done", {"action", "key", "changed", "status", "commit", "accepted"}},
      {run("make check", 1), false, "open",
       {"action", "key", "changed", "status", "commit", "accepted", "exit_code", "timed_out", "output"}},
      {run("make check", std::nullopt, true), false, "open",
       {"action", "key", "changed", "status", "commit", "accepted", "exit_code", "timed_out", "output"}},
      {run("make check", 0, true), false, "open",
       {"action", "key", "changed", "status", "commit", "accepted", "exit_code", "timed_out", "output"}},
  };
  for (const auto& c : cases) {
    auto r = done("t", c.a);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(keys_of(*r), c.keys);
    EXPECT_EQ((*r)["accepted"], c.accepted);
    EXPECT_EQ(stored("t")["status"], c.status);
    EXPECT_EQ(head_message(), (c.accepted ? "done " : "reopen ") + task_key(ns, "t"));
    if (!c.accepted) {
      EXPECT_EQ((*r)["exit_code"], c.a.exit_code ? ordered_json(*c.a.exit_code) : ordered_json(nullptr));
      EXPECT_EQ((*r)["output"], "out");
    }
  }
}

TEST_F(Done, Refusals) {
  add("t", "make check");
  const CommitId before = branch_head_id(*store, "main").value();
  EXPECT_EQ(done("t", std::nullopt).error().text(),
            "`proj:task:t` is done only when its acceptance command (`make check`) exits 0 in the project, and it runs "
            "where the project is: mark it done through `zelvane mcp` or `zelvane task done`, which run it and send "
            "the result");
  EXPECT_EQ(done("t", run("make check --all", 0)).error().text(),
            "the acceptance result sent was for `make check --all`, but `proj:task:t` now says `make check`; mark it "
            "done again");
  EXPECT_EQ(done("ghost", run("x", 0)).error().text(), "there is no task `proj:task:ghost` on `main`");
  EXPECT_EQ(branch_head_id(*store, "main").value(), before);
}

TEST_F(Done, RefusalByAHolderCarriesTheAcceptanceKeys) {
  add("t", "make check");
  ASSERT_TRUE(task_claim(claims, store, "main", task_key(ns, "t"), Claimant{"other", "2"}, 60).outcome.ok());
  auto r = done("t", run("make check", 2));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(keys_of(*r), (Keys{"action", "key", "changed", "held_by", "hint", "accepted", "exit_code", "timed_out", "output"}));
  EXPECT_EQ((*r)["action"], "reopen");
  EXPECT_EQ(stored("t")["status"], "claimed");
}

}  // namespace
}  // namespace zelvane::board
