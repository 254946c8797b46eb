// The Brain's summary: its key order, handoffs with their pickup, facts,
// lessons, briefings, counters and footer.
#include "brain_fixture.h"

#include <functional>

#include "brain/summary.h"
#include "records/page_build.h"
#include "zelvane/merge.h"

namespace zelvane::brain {
namespace {

class Summary : public BrainFixture {
 protected:
  // Records a briefing for `shop` straight into the sidecar, in call order. It takes the sidecar's
  // lock itself, so a caller must not already hold it. The size is fixed at 10 bytes, which the
  // handoff rows show as 3 approximate tokens: 10 / 4 rounded up.
  void brief(uint64_t order, uint64_t seq, std::string branch, std::string to, std::vector<std::string> keys,
             std::optional<std::string> handoff = std::nullopt) {
    Briefing briefing;
    briefing.order = order;
    briefing.seq = seq;
    briefing.branch = std::move(branch);
    briefing.to = std::move(to);
    briefing.bytes = 10;
    briefing.keys = std::move(keys);
    briefing.handoff = std::move(handoff);
    std::lock_guard lock(context.shared->sidecar->mu);
    context.shared->sidecar->data.briefings["shop"].push_back(std::move(briefing));
  }
};

TEST_F(Summary, AnEmptyNamespaceHasEveryKeyInOrder) {
  // One entry in another namespace separates the two scopes: `entries` counts `shop` and stays 0,
  // while `namespaces` and the footer cover the branch and see it.
  put("alpha:note:x", "1");
  ordered_json got = answer("summary", {{"ns", "shop"}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : got.items()) keys.push_back(key);
  // Built by walking the object, so both a missing key and a moved one fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "page_build", "port", "read_only", "namespace", "branch", "seq",
                                            "entries", "branches", "namespaces", "clients", "policy", "headline",
                                            "handoffs", "tasks", "facts", "lessons", "briefings", "autopilot",
                                            "footer"}));
  EXPECT_EQ(got["page_build"], page_build_id());
  EXPECT_EQ(got["port"], 4242);
  EXPECT_EQ(got["entries"], 0);
  EXPECT_EQ(got["namespaces"], ordered_json::array({"alpha"}));
  EXPECT_EQ(got["headline"], ordered_json::parse(R"({"twice":0,"counts":{"briefings":0,"handoffs_picked_up":0,
      "dead_ends_not_repeated":0,"stale_facts_caught":0,"claim_conflicts_avoided":0,"briefing_bytes":0,"memory_bytes":0}})"));
  EXPECT_EQ(got["autopilot"], empty_autopilot_view("shop"));
  // The 13 bytes are the 12 of the key `alpha:note:x` plus 1 for its value. Two commits are
  // retained after a single put, since the history begins at seq 0.
  EXPECT_EQ(got["footer"], ordered_json::parse(R"({"store_bytes":13,"commits_retained":2,"history_from_seq":0,"branch_entries":1})"));
}

// A handoff counts as picked up by a briefing that names it in `handoff` and goes to someone other
// than its author. What the picker took is then read from claims they hold and from tasks marked
// done by them after that briefing. The puts run from seq 1 to 5, and those numbers decide the
// outcome.
TEST_F(Summary, HandoffsFindTheirPickupAndWhatThePickerTook) {
  put("shop:handoff:00000042", R"({"summary":"done half","next":["x"],"blockers":null})", {{"zelvane.by", "alice"}});
  // The value is a JSON string, not an object, so the whole raw text, quotes included, becomes the
  // summary and the other fields are null.
  put("shop:handoff:000", R"("just text")");
  put("shop:task:claimed", R"({"title":"Claimed one"})");
  put("shop:task:early", R"({"title":"Early","done_by":"bob"})");  // seq 4: at or before the briefing
  // Alice wrote this handoff, so her own briefing is passed over and bob's is the pickup. His is
  // on branch `other`, which shows that the branch does not matter here.
  brief(1, 4, "main", "alice", {"shop:handoff:00000042"}, "shop:handoff:00000042");
  brief(2, 4, "other", "bob", {"shop:handoff:00000042"}, "shop:handoff:00000042");
  // The key list is empty, yet carol is found: the pickup is read from the `handoff` field. She
  // holds no claim and finished no task, so her `next` is an empty list.
  brief(3, 5, "main", "carol", {}, "shop:handoff:000");
  put("shop:task:late", R"({"done_by":"bob"})");  // seq 5: after the briefing
  {
    board::ClaimTable& claims = *context.shared->claims;
    std::lock_guard lock(claims.mutex());
    // The lease end is an absolute tick count, 60 seconds from now, while the last field holds the
    // length in seconds. The claim has to be unexpired when the summary is asked for.
    claims.claims()["shop:task:claimed"] = board::Claim{"bob", "", claims.now() + board::kTicksPerSecond * 60, 60};
  }
  ordered_json handoffs = answer("summary", {{"ns", "shop"}})["handoffs"];
  // Bob's `next` has `Claimed one`, the title of the task he claimed, and `late`, the task's name
  // because it has no title. `early` is missing: its seq 4 is not greater than the briefing's 4.
  // The rows are not in plain key order, which would put `000` first.
  ordered_json want = ordered_json::parse(R"([
    {"key":"shop:handoff:00000042","number":"42","by":"alice","seq":1,"summary":"done half","next":["x"],
     "blockers":null,"questions":null,
     "picked_up":{"to":"bob","bytes":10,"approx_tokens":3,"seq":4,"next":["Claimed one","late"]}},
    {"key":"shop:handoff:000","number":"","by":null,"seq":2,"summary":"\"just text\"","next":null,"blockers":null,
     "questions":null,"picked_up":{"to":"carol","bytes":10,"approx_tokens":3,"seq":5,"next":[]}}])");
  EXPECT_EQ(handoffs, want);
}

TEST_F(Summary, FactsLessonsAndBriefingsAreRows) {
  // One character over the limit: 301 are cut to 300 plus an ellipsis, while the next fact, with
  // exactly 300, stays whole.
  put("shop:fact:long", std::string(301, 'f'), {{"zelvane.sources", R"(["a.rs"])"}});
  // An empty source list still makes the fact a row, but a fact without the sources field, like
  // the one that follows, gets none.
  put("shop:fact:exact", std::string(300, 'e'), {{"zelvane.sources", "[]"}});
  put("shop:fact:none", "no sources");
  put("shop:lesson:1", R"({"lesson":"Retry twice"})", {{"zelvane.by", "alice"}});
  // The `carried` counts group these five keys by kind. The repeated lesson counts twice,
  // `shop:decision` has no second colon but still counts as a decision, `shop:` falls under the
  // empty kind, and `other:x`, from another namespace, counts as an entry.
  brief(1, 3, "main", "bob", {"shop:lesson:1", "shop:lesson:1", "shop:decision", "shop:", "other:x"});
  // This briefing is on branch `try`, so it gets no row in the summary of main.
  brief(2, 3, "try", "bob", {"shop:lesson:1"});
  {
    std::lock_guard lock(context.shared->sidecar->mu);
    context.shared->sidecar->data.fresh["shop"] = {"shop:fact:exact"};
    context.shared->sidecar->data.stale["shop"] = {"shop:fact:long"};
    // Counters are summed over agents: bob's 2 served lessons and carol's 1 stale fact make the
    // headline's `twice` 3, and the 2 alone is `dead_ends_not_repeated`.
    context.shared->sidecar->data.stats["shop"]["bob"].lessons_served = 2;
    context.shared->sidecar->data.stats["shop"]["carol"].facts_stale = 1;
  }
  ordered_json got = answer("summary", {{"ns", "shop"}});
  ASSERT_EQ(got["facts"].size(), 2u);
  EXPECT_EQ(got["facts"][0]["key"], "shop:fact:exact");
  EXPECT_EQ(got["facts"][0]["value"], std::string(300, 'e'));
  EXPECT_EQ(got["facts"][0]["state"], "fresh");
  EXPECT_EQ(got["facts"][0]["sources"], ordered_json::array());
  EXPECT_EQ(got["facts"][1]["value"], std::string(300, 'f') + "\u2026");
  EXPECT_EQ(got["facts"][1]["state"], "stale");
  ASSERT_EQ(got["lessons"].size(), 1u);
  EXPECT_EQ(got["lessons"][0]["by"], "alice");
  EXPECT_EQ(got["lessons"][0]["served"], 2);
  EXPECT_EQ(got["lessons"][0]["seq"], 4);
  ASSERT_EQ(got["briefings"].size(), 1u);
  EXPECT_EQ(got["briefings"][0]["carried"], ordered_json::parse(R"({"":1,"decision":1,"entry":1,"lesson":2})"));
  EXPECT_EQ(got["briefings"][0]["since_commits"], nullptr);
  EXPECT_EQ(got["headline"]["twice"], 3);
  EXPECT_EQ(got["headline"]["counts"]["dead_ends_not_repeated"], 2);
}

}  // namespace
}  // namespace zelvane::brain

namespace zelvane::brain {
namespace {

// Each put moves main to a new head, and each head asked about leaves one remembered answer, so
// three rounds leave three. A branch that does not exist gives 0.
TEST_F(Summary, HistoryFromSeqIsTheSameWhenRemembered) {
  BrainContext cached = context;
  cached.history = std::make_shared<HistoryCache>();
  for (int round = 0; round < 3; ++round) {
    put("shop:note:" + std::to_string(round), "v");
    EXPECT_EQ(history_from_seq(cached, "main"), history_from_seq(context, "main"));
  }
  EXPECT_EQ(cached.history->oldest_seq.size(), 3u);
  EXPECT_EQ(history_from_seq(cached, "nope"), 0u);
}

// The remembered answer stays the walked one while branches fork, move
// apart, merge and are discarded and made again, and the summary that shows
// it is the same byte for byte.
TEST_F(Summary, HistoryFromSeqFollowsMovingBranches) {
  BrainContext cached = context;
  cached.history = std::make_shared<HistoryCache>();
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  // The order matters: the fork is discarded and made again under the same name from a different
  // head, so an answer remembered by branch name alone could be out of date.
  const std::vector<Step> steps = {
      {"put on main", [&] { put("shop:note:a", "1"); }},
      {"fork", [&] { ASSERT_TRUE(store_fork(*context.store, "main", "side").ok()); }},
      {"put on the fork", [&] { put("shop:note:b", "2", {}, "side"); }},
      {"put on main again", [&] { put("shop:note:c", "3"); }},
      {"merge the fork", [&] { ASSERT_TRUE(store_merge(*context.store, "side", "main", MergePolicy::Fail).ok()); }},
      {"discard the fork", [&] { ASSERT_TRUE(store_discard(*context.store, "side").ok()); }},
      {"the fork again", [&] { ASSERT_TRUE(store_fork(*context.store, "main", "side").ok()); }},
      {"put on the new fork", [&] { put("shop:note:b", "2", {}, "side"); }},
  };
  for (const Step& step : steps) {
    step.run();
    for (const char* branch : {"main", "side"}) {
      // Compared before the check for the branch, so a missing `side` is covered too, both before
      // the fork and after the discard. The summaries that follow need a branch that exists.
      EXPECT_EQ(history_from_seq(cached, branch), history_from_seq(context, branch)) << step.what << " " << branch;
      if (!has_branch(*context.store, branch)) continue;
      auto remembered = brain_summary(cached, {{"ns", "shop"}, {"branch", branch}});
      auto walked = brain_summary(context, {{"ns", "shop"}, {"branch", branch}});
      ASSERT_TRUE(remembered.ok() && walked.ok()) << step.what;
      EXPECT_EQ(remembered->dump(), walked->dump()) << step.what << " " << branch;
    }
  }
}

}  // namespace
}  // namespace zelvane::brain

namespace zelvane::brain {
namespace {

// A kept summary is the one made afresh, byte for byte, after every kind of
// change: memory (put, fork, merge, discard), the clients, the sidecar's
// briefings, fact states and counters, a claim, the autopilot panel. While
// nothing changes the kept text itself is given again.
TEST_F(Summary, AKeptSummaryIsTheFreshOneAfterEveryKindOfChange) {
  // The callback captures this local by reference and returns a copy of it on each call. The last
  // step can thus change what the panel shows without replacing the callback.
  ordered_json panel = empty_autopilot_view("shop");
  context.autopilot = [&panel](std::string_view) { return panel; };
  // Copied after the callback is set, so both contexts show the same panel and differ by the
  // summary cache.
  BrainContext kept = context;
  kept.summaries = std::make_shared<SummaryCache>();
  SidecarState& sidecar = *context.shared->sidecar;
  // Later steps lean on earlier ones: the briefing names the handoff, and the claim is on task 1.
  // After the discard, `side` is skipped for the rest of the run.
  const std::vector<ChangeStep> steps = {
      {"nothing yet", [] {}},
      {"put", [&] { put("shop:task:1", R"({"title":"One"})"); }},
      {"a handoff", [&] { put("shop:handoff:00000001", R"({"summary":"half"})", {{"zelvane.by", "alice"}}); }},
      {"fork", [&] { ASSERT_TRUE(store_fork(*context.store, "main", "side").ok()); }},
      {"put on the fork", [&] { put("shop:lesson:1", "slow", {}, "side"); }},
      {"merge", [&] { ASSERT_TRUE(store_merge(*context.store, "side", "main", MergePolicy::Fail).ok()); }},
      {"discard", [&] { ASSERT_TRUE(store_discard(*context.store, "side").ok()); }},
      {"a put in another namespace", [&] { put("other:note:x", "y"); }},
      {"a client connects", [&] { connect("codex", "shop"); }},
      {"a briefing", [&] { brief(1, 2, "main", "bob", {"shop:handoff:00000001"}, "shop:handoff:00000001"); }},
      {"a fact goes stale", [&] { mark_stale("shop", "shop:task:1"); }},
      {"a counter moves", [&] {
         // The counter is changed under the sidecar's lock, which ends with the lambda, before any
         // summary is asked for.
         std::lock_guard lock(sidecar.mu);
         ++sidecar.data.stats["shop"]["codex"].briefings;
       }},
      {"a claim is taken", [&] { claim("shop:task:1", "bob"); }},
      {"the claim is let go", [&] { let_go_of_claims(); }},
      {"the autopilot panel moves", [&] { panel["journal"].push_back("forked"); }},
  };
  // Gives the pointer itself, or null when the reply holds no kept text, so that identity can be
  // tested below.
  const auto kept_text = [&](const BrainQuery& query) -> std::shared_ptr<const std::string> {
    BrainReply reply = brain_summary_reply(kept, query);
    const auto* text = std::get_if<BrainJsonText>(&reply);
    return text ? text->text : nullptr;
  };
  for (const ChangeStep& step : steps) {
    step.run();
    for (const char* branch : {"main", "side"}) {
      if (!has_branch(*context.store, branch)) continue;
      const BrainQuery query{{"ns", "shop"}, {"branch", branch}};
      // Made again for each step and branch by the context without a summary cache, as the
      // expected value.
      auto fresh = brain_summary(context, query);
      ASSERT_TRUE(fresh.ok()) << step.what;
      const auto first = kept_text(query);
      const auto again = kept_text(query);
      ASSERT_TRUE(first && again) << step.what;
      EXPECT_EQ(*first, fresh->dump()) << step.what << " " << branch;
      EXPECT_EQ(*again, *first) << step.what << " " << branch;
      // With a claim held, two requests give equal text in two different strings, so that reply is
      // not given again from the cache. In the other steps, release included, it must be the same
      // string. Wrapping the literal in std::string makes this a comparison of text, not of
      // pointers.
      EXPECT_EQ(again == first, step.what != std::string("a claim is taken")) << step.what << " " << branch;
      // The call that returns a value is checked with the same cache, so it has to agree with the
      // call that returns text.
      auto value = brain_summary(kept, query);
      ASSERT_TRUE(value.ok());
      EXPECT_EQ(*value, *fresh) << step.what;
    }
  }
}

}  // namespace
}  // namespace zelvane::brain
