// Claims and leases with a clock the test moves: claim, renew, release, done
// and reopen between two claimants, and the status change's results.
#include "board/claim_actions.h"

#include <gtest/gtest.h>

#include "board/task_actions.h"
#include "board_fixture.h"

namespace zelvane::board {
namespace {

// Runs each test on a board that holds one open task `t`, with two claimants taking turns on it. A
// claim leaves two traces: a live lease in the claims table, timed by the manual clock, and a
// stored record that is written as a commit. The tests move the clock to end a lease and then
// compare both traces, so a refusal shows as an unchanged head and a success as new stored JSON.
// SetUp adds the task first because claiming an unknown key is an error.
struct Claims : BoardFixture {
  const Claimant a{"alice", "id-a"};
  const Claimant b{"bob", "id-b"};
  const std::string key = task_key(ns, "t");

  void SetUp() override {
    NewTask t;
    t.title = "T";
    t.id = "t";
    ASSERT_TRUE(task_add(store, "main", ns, t, std::nullopt).ok());
  }
  ClaimOutcome claim(const Claimant& who, uint64_t lease = 300) {
    return task_claim(claims, store, "main", key, who, lease);
  }
};

TEST_F(Claims, ClaimResultAndRecord) {
  // A lease of 0 is raised to the lower bound of 1 second rather than refused; the 5000 further
  // down is cut to 3600 in the same way.
  auto r = claim(a, 0);
  ASSERT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.kind, ClaimKind::Claimed);
  EXPECT_EQ(keys_of(*r.outcome), (Keys{"action", "key", "claimed", "lease_seconds", "commit"}));
  EXPECT_EQ((*r.outcome)["lease_seconds"], 1);
  // Comparing the dumped text fixes the field order as well as the values, since ordered_json
  // keeps insertion order.
  EXPECT_EQ(stored("t").dump(), R"({"title":"T","status":"claimed","holder":"alice","claims":1})");
  EXPECT_EQ(entry("t")->meta.at("zelvane.by"), "alice");
  EXPECT_EQ(head_message(), "claim proj:task:t");
  EXPECT_EQ((*claim(a, 5000).outcome)["lease_seconds"], 3600);
}

TEST_F(Claims, AnotherClientIsRefusedWhileTheLeaseLasts) {
  ASSERT_TRUE(claim(a, 60).outcome.ok());
  // The 60 second lease is now one tick short of 50 seconds. Rounding up gives the 50 expected
  // below; rounding down would give 49.
  clock->advance_ticks(10 * kTicksPerSecond + 1);  // 49.9999999 s left
  // Taken after the successful claim, so an equal head at the end shows that neither refusal wrote
  // a commit.
  const CommitId before = branch_head_id(*store, "main").value();
  auto r = claim(b);
  EXPECT_EQ(r.kind, ClaimKind::HeldByOther);
  EXPECT_EQ(keys_of(*r.outcome), (Keys{"action", "key", "claimed", "held_by", "same_client", "seconds_left", "hint"}));
  EXPECT_EQ((*r.outcome)["held_by"], "alice");
  EXPECT_EQ((*r.outcome)["same_client"], false);
  EXPECT_EQ((*r.outcome)["seconds_left"], 50);
  EXPECT_EQ((*r.outcome)["hint"],
            "Somebody else is working on this. Pick another task, or wait for the claim to be released or to run out.");
  // Same name, another id: another client, but the same label.
  auto twin = claim(Claimant{"alice", "id-other"});
  EXPECT_EQ((*twin.outcome)["same_client"], true);
  EXPECT_EQ(branch_head_id(*store, "main").value(), before);
}

TEST_F(Claims, OwnClaimAgainCountsAgain) {
  ASSERT_TRUE(claim(a).outcome.ok());
  // The count grows with each successful claim, not with each new holder, so it goes from 1 to 2
  // here.
  auto again = claim(a);
  EXPECT_EQ((*again.outcome)["claimed"], true);
  EXPECT_EQ(stored("t")["claims"], 2);
}

TEST_F(Claims, RunOutLeaseRenewsForItsHolderUntilSomebodyElseClaims) {
  ASSERT_TRUE(claim(a, 10).outcome.ok());
  clock->advance_seconds(10);  // expired exactly now
  // The end tick itself belongs to the expired side: after exactly 10 of 10 seconds the claim is
  // no longer live.
  EXPECT_FALSE(live_claim(claims, key));
  // No lease length is passed, so the renewal starts again from now with the 10 seconds of the
  // original claim.
  auto renewed = task_renew(claims, key, a);
  EXPECT_EQ(renewed.dump(), R"({"action":"renew","key":"proj:task:t","renewed":true,"lease_seconds":10})");
  ASSERT_TRUE(live_claim(claims, key));
  EXPECT_EQ(live_claim(claims, key)->seconds_left, 10u);
  clock->advance_seconds(11);
  EXPECT_EQ(claim(b).kind, ClaimKind::Claimed);
  EXPECT_EQ(task_renew(claims, key, a).dump(),
            R"({"action":"renew","key":"proj:task:t","renewed":false,"hint":"You do not hold this task any more. Claim it again before carrying on with it."})");
}

TEST_F(Claims, ReleaseIsBlockedByAnotherLiveHolderOnly) {
  ASSERT_TRUE(claim(a, 30).outcome.ok());
  // A blocked release is still an ok result, with `changed` false; callers have to look at that
  // field and not only at ok().
  auto blocked = task_release_or_done(claims, store, "main", key, b, NewStatus::Open);
  ASSERT_TRUE(blocked.ok());
  EXPECT_EQ(blocked->dump(),
            R"({"action":"release","key":"proj:task:t","changed":false,"held_by":"alice","hint":"Somebody else holds this task; only the holder can release it or mark it done while the claim lasts."})");
  // Once the 30 seconds are over, b may release a task it never held. The stored count stays at 1,
  // as a release is not a claim.
  clock->advance_seconds(31);
  auto released = task_release_or_done(claims, store, "main", key, b, NewStatus::Open);
  ASSERT_TRUE(released.ok());
  EXPECT_EQ(keys_of(*released), (Keys{"action", "key", "changed", "status", "commit"}));
  EXPECT_EQ((*released)["status"], "open");
  EXPECT_EQ(stored("t").dump(), R"({"title":"T","status":"open","holder":null,"claims":1})");
  EXPECT_EQ(head_message(), "release proj:task:t");
  EXPECT_TRUE(claims.claims().empty());
}

TEST_F(Claims, DoneWritesDoneByAndDropsTheClaim) {
  ASSERT_TRUE(claim(a).outcome.ok());
  // The holder goes back to null while `done_by` keeps the name, so who finished the task outlives
  // the claim.
  auto done = task_release_or_done(claims, store, "main", key, a, NewStatus::Done);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ((*done)["action"], "done");
  EXPECT_EQ(stored("t").dump(), R"({"title":"T","status":"done","holder":null,"claims":1,"done_by":"alice"})");
  EXPECT_FALSE(live_claim(claims, key));
  // A done task cannot be claimed.
  const CommitId before = branch_head_id(*store, "main").value();
  auto r = claim(b);
  EXPECT_EQ(r.kind, ClaimKind::AlreadyDone);
  EXPECT_EQ(r.outcome->dump(),
            R"({"action":"claim","key":"proj:task:t","claimed":false,"status":"done","hint":"This task is already done."})");
  EXPECT_EQ(branch_head_id(*store, "main").value(), before);
  // Reopen writes open with the word reopen.
  auto reopened = task_release_or_done(claims, store, "main", key, b, NewStatus::Reopen);
  EXPECT_EQ((*reopened)["action"], "reopen");
  EXPECT_EQ((*reopened)["status"], "open");
  EXPECT_EQ(head_message(), "reopen proj:task:t");
}

TEST_F(Claims, UnknownTasks) {
  const std::string ghost = task_key(ns, "ghost");
  auto c = task_claim(claims, store, "main", ghost, a, 60);
  // The kind stays empty on an error, unlike HeldByOther and AlreadyDone, which come with a result
  // to read.
  EXPECT_FALSE(c.kind);
  EXPECT_EQ(c.outcome.error().text(), "there is no task `proj:task:ghost` on `main`; add it first");
  EXPECT_EQ(task_release_or_done(claims, store, "main", ghost, a, NewStatus::Open).error().text(),
            "there is no task `proj:task:ghost` on `main`");
  EXPECT_TRUE(claims.claims().empty());
}

TEST_F(Claims, StoredClaimWithoutALiveClaimDoesNotBlock) {
  ASSERT_TRUE(claim(a).outcome.ok());
  // The second table starts without claims while the store still says claimed by alice. Only a
  // live entry blocks a claim, so a status left in the store cannot lock the task for good.
  ClaimTable after_restart(clock);
  auto r = task_claim(after_restart, store, "main", key, b, 60);
  EXPECT_EQ(r.kind, ClaimKind::Claimed);
}

TEST_F(Claims, TwoSessionsOfOneTableShareClaims) {
  // Two claimants stand for two sessions on one shared claims table.
  ASSERT_EQ(claim(a).kind, ClaimKind::Claimed);
  EXPECT_EQ(claim(b).kind, ClaimKind::HeldByOther);
  EXPECT_EQ(other_live_holder(claims, key, b), "alice");
  EXPECT_EQ(other_live_holder(claims, key, a), std::nullopt);
  // Holders are told apart by id as well as name: alice with the id `x` finds the claim of alice
  // with `id-a` to be somebody else's.
  EXPECT_EQ(other_live_holder(claims, key, Claimant{"alice", "x"}), "alice");
  clock->advance_seconds(301);
  EXPECT_EQ(other_live_holder(claims, key, b), std::nullopt);
}

TEST(ClaimTimes, SecondsLeftRoundUp) {
  // The arguments are the end tick and the current tick. A started second counts as a whole one,
  // and an end already passed gives 0 instead of wrapping below zero.
  EXPECT_EQ(seconds_left(10 * kTicksPerSecond, 0), 10u);
  EXPECT_EQ(seconds_left(10 * kTicksPerSecond + 1, 0), 11u);
  EXPECT_EQ(seconds_left(1, 0), 1u);
  EXPECT_EQ(seconds_left(0, 5), 0u);
  EXPECT_EQ(clamp_lease(0), 1u);
  EXPECT_EQ(clamp_lease(5000), 3600u);
  EXPECT_EQ(clamp_lease(300), 300u);
}

}  // namespace
}  // namespace zelvane::board
