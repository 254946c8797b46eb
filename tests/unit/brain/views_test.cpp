// The search, diff, entry and attention routes over small stores.
#include "brain_fixture.h"

#include "board/claims.h"
#include "brain/attention.h"
#include "brain/search_view.h"

namespace zelvane::brain {
namespace {

class Views : public BrainFixture {};

// Of the five entries three are hits: the login fact has neither word, and the note in `other` is
// left out though it holds both. The lesson has just `retry` and comes last with 2.
TEST_F(Views, SearchRanksTheWorkedExample) {
  put("shop:decision:payments", "Pay by card; retry a failed payment twice.");
  put("shop:fact:auth-entry", "Login starts in src/auth/login.rs");
  put("shop:task:pay", R"({"title":"Payment retry queue"})");
  put("shop:lesson:1", "Do not retry refunds by hand");
  put("other:note:payment", "payment retry");
  ordered_json got = answer("search", {{"ns", "shop"}, {"q", "payment retry"}});
  ordered_json want = ordered_json::parse(R"({"namespace":"shop","branch":"main","query":"payment retry","hits":[
      {"key":"shop:task:pay","score":38,"snippet":"{\"title\":\"Payment retry queue\"}"},
      {"key":"shop:decision:payments","score":14,"snippet":"Pay by card; retry a failed payment twice."},
      {"key":"shop:lesson:1","score":2,"snippet":"Do not retry refunds by hand"}],"limit":50})");
  EXPECT_EQ(got, want);
  // Search goes by word, so `pa` finds nothing although `pay` and `payment` begin with it.
  EXPECT_EQ(answer("search", {{"ns", "shop"}, {"q", "pa"}})["hits"], ordered_json::array());
  // A query of blanks and punctuation has no words and so no hits, yet it is echoed unchanged. A
  // missing `q` is echoed as an empty string.
  ordered_json blank = answer("search", {{"ns", "shop"}, {"q", "  ;; "}});
  EXPECT_EQ(blank["hits"], ordered_json::array());
  EXPECT_EQ(blank["query"], "  ;; ");
  EXPECT_EQ(answer("search", {{"ns", "shop"}})["query"], "");
}

// The word index kept between searches answers as one made for the request
// alone, while the branch moves under it.
TEST_F(Views, SearchFromTheKeptIndexFollowsTheBranch) {
  BrainContext alone = context;
  // Without the shared state there is no index kept between requests, so this context makes one
  // per search.
  alone.shared = nullptr;
  const BrainQuery query = {{"ns", "shop"}, {"q", "payment retry"}};
  // A missing value means delete. The steps add entries, overwrite one so that its old words must
  // leave the index, store a byte that is not valid UTF-8, and remove an entry that had been a
  // hit.
  const std::vector<std::pair<std::string, std::optional<std::string>>> steps = {
      {"shop:decision:payments", "Pay by card; retry a failed payment twice."},
      {"shop:note:retry", "retry retry retry the payment"},
      {"shop:decision:payments", "Pay by invoice now."},
      {"shop:note:bad", "payment \xff retry"},
      {"shop:note:retry", std::nullopt},
      {"shop:lesson:2", "Payment retries need a cap"},
  };
  for (const auto& [key, value] : steps) {
    if (value) put(key, *value);
    else ASSERT_TRUE(store_delete(*context.store, "main", key).ok());
    auto kept = brain_search(context, query);
    auto made = brain_search(alone, query);
    ASSERT_TRUE(kept.ok() && made.ok()) << key;
    EXPECT_EQ(kept->dump(), made->dump()) << key;
    // Guards the comparison: two empty hit lists would also be equal and prove nothing.
    EXPECT_FALSE((*kept)["hits"].empty()) << key;
  }
}

// `shopping` begins with the letters of `shop`, so it shows that the filter goes by the whole
// namespace and not by a bare prefix. The fork comes after the first two puts, which makes both
// branches start from the same values.
TEST_F(Views, DiffCountsFiltersByNamespaceAndCapsRows) {
  put("shop:x", "same");
  put("shopping:x", "same");
  ASSERT_TRUE(store_fork(*context.store, "main", "try").ok());
  put("shop:x", std::string(301, 'v'), {}, "try");
  put("shopping:x", "changed", {}, "try");
  // A byte that is not valid UTF-8 appears in the reply as U+FFFD, since JSON text must be valid
  // Unicode.
  put("shop:new", "\xff", {}, "try");
  // The key was never stored. Deleting it still succeeds, and no row results because both sides
  // lack it.
  ASSERT_TRUE(store_delete(*context.store, "try", "shop:gone").ok());

  ordered_json got = answer("diff", {{"a", "main"}, {"b", "try"}, {"ns", "shop"}});
  // The 301-character value is cut to 300 plus an ellipsis. The expected text is joined from
  // pieces because a raw string cannot hold a computed run of characters.
  ordered_json want = ordered_json::parse(R"({"a":"main","b":"try","namespace":"shop","count":2,"changes":[
      {"key":"shop:new","kind":"added","a":null,"b":"\ufffd"},
      {"key":"shop:x","kind":"modified","a":"same","b":")" + std::string(300, 'v') + "\u2026\"}],\"omitted\":0}");
  EXPECT_EQ(got, want);
  EXPECT_EQ(answer("diff", {{"a", "main"}, {"b", "main"}})["count"], 0);
  EXPECT_EQ(answer("diff", {{"a", "main"}, {"b", "try"}})["namespace"], nullptr);
  // The namespace is echoed as given, even in a form with capitals and a space, and is not
  // refused.
  EXPECT_EQ(answer("diff", {{"a", "main"}, {"b", "try"}, {"ns", "Bad NS"}})["namespace"], "Bad NS");

  // Numbers from 1000 to 1500 all have four digits, so key order is number order. The 500-row cap
  // then drops `big:1500` and the last row kept is `big:1499`, while `count` still gives all 501.
  for (int i = 0; i < 501; ++i) put("big:" + std::to_string(1000 + i), "v", {}, "try");
  ordered_json big = answer("diff", {{"a", "main"}, {"b", "try"}, {"ns", "big"}});
  EXPECT_EQ(big["count"], 501);
  EXPECT_EQ(big["changes"].size(), 500u);
  EXPECT_EQ(big["omitted"], 1);
  EXPECT_EQ(big["changes"][499]["key"], "big:1499");
}

// The three commits are a write, a longer write and a delete. `at` chooses which value is shown,
// but the history is read from the head, newest first, so the view at seq 1 also lists the later
// delete.
TEST_F(Views, EntryShowsTheValueAtAndTheHistoryFromTheHead) {
  put("shop:fact:x", "old", {{"zelvane.by", "claude-code"}, {"zelvane.sources", R"(["a.rs","b.rs"])"}});
  put("shop:fact:x", std::string(20001, 'z'), {{"zelvane.by", "codex"}});
  ASSERT_TRUE(store_delete(*context.store, "main", "shop:fact:x").ok());
  {
    std::lock_guard lock(context.shared->sidecar->mu);
    // The stale mark is kept per fact, so both of its source paths are reported stale.
    context.shared->sidecar->data.stale["shop"].insert("shop:fact:x");
  }
  ordered_json old = answer("entry", {{"key", "shop:fact:x"}, {"at", "1"}});
  EXPECT_EQ(old["value"], "old");
  EXPECT_EQ(old["at"], 1);
  EXPECT_EQ(old["bytes"], 3);
  EXPECT_EQ(old["importance"], 0.5);
  EXPECT_EQ(old["ttl_commits"], nullptr);
  // The sources are left out of `meta` because they are shown parsed, in a field of their own.
  EXPECT_EQ(old["meta"], ordered_json::parse(R"({"zelvane.by":"claude-code"})"));
  EXPECT_EQ(old["sources"], ordered_json::parse(R"([{"path":"a.rs","state":"stale"},{"path":"b.rs","state":"stale"}])"));
  ASSERT_EQ(old["history"].size(), 3u);
  EXPECT_EQ(old["history"][0]["what"], "deleted");
  EXPECT_EQ(old["history"][0]["by"], nullptr);
  EXPECT_EQ(old["history"][0]["message"], "delete shop:fact:x");
  EXPECT_EQ(old["history"][1]["what"], "written");
  EXPECT_EQ(old["history"][1]["commit"].get<std::string>().size(), 64u);
  EXPECT_EQ(old["history_truncated"], false);

  // The value is cut to 20000 characters plus an ellipsis, but `bytes` gives the full stored size.
  // The second write had no sources and did not inherit those of the first.
  ordered_json long_value = answer("entry", {{"key", "shop:fact:x"}, {"at", "2"}});
  EXPECT_EQ(long_value["value"], std::string(20000, 'z') + "\u2026");
  EXPECT_EQ(long_value["bytes"], 20001);
  EXPECT_EQ(long_value["sources"], nullptr);
  // The head comes after the delete, so the key is not there. Asking for seq 9, past the last
  // commit, is a 404 as well.
  EXPECT_EQ(refusal("entry", {{"key", "shop:fact:x"}}), (BrainError{404, "there is no `shop:fact:x` on main"}));
  EXPECT_EQ(refusal("entry", {{"key", "shop:fact:x"}, {"at", "9"}}).status, 404u);
}

// The flag turns true as soon as 50 rows are reached, even when the key has exactly 50 writes, so
// true does not prove that older ones exist.
TEST_F(Views, EntryHistoryIsTruncatedAtExactlyFiftyRows) {
  struct Case {
    int writes;
    size_t rows;
    bool truncated;
  };
  const Case cases[] = {{49, 49, false}, {50, 50, true}, {60, 50, true}};
  for (const Case& c : cases) {
    // Each case has its own key in the same store, so the rows must count writes of that key and
    // not all commits.
    const std::string key = "k:note:" + std::to_string(c.writes);
    for (int i = 0; i < c.writes; ++i) put(key, std::to_string(i));
    ordered_json got = answer("entry", {{"key", key}});
    EXPECT_EQ(got["history"].size(), c.rows) << c.writes;
    EXPECT_EQ(got["history_truncated"], c.truncated) << c.writes;
    EXPECT_EQ(got["history"][0]["seq"], got["last_seq"]) << c.writes;
  }
}

TEST_F(Views, AttentionListsStaleFactsMaintenanceStuckClaimsAndForksInOrder) {
  put("shop:fact:auth-entry", "x");
  put("shop:task:pay", R"({"title":"Pay"})");
  put("shop:task:ship", R"({"title":"Ship"})");
  {
    std::lock_guard lock(context.shared->sidecar->mu);
    // `fact:deleted` is marked stale but is not stored, so it gives no item.
    context.shared->sidecar->data.stale["shop"] = {"shop:fact:auth-entry", "shop:fact:deleted"};
    context.shared->sidecar->data.maintenance["shop"].fired["stale_facts"] = "shop:task:tidy-1";
  }
  board::ClaimTable& claims = *context.shared->claims;
  {
    std::lock_guard lock(claims.mutex());
    // The lease ends one tick short of 240 seconds and is still shown as 240 s, so the seconds are
    // not rounded down.
    claims.claims()["shop:task:pay"] = board::Claim{"gone-agent", "", claims.now() + 240 * board::kTicksPerSecond - 1, 240};
    // This holder is connected, though to another namespace, and that is enough to keep the claim
    // off the list.
    claims.claims()["shop:task:ship"] = board::Claim{"here-agent", "", claims.now() + 240 * board::kTicksPerSecond, 240};
  }
  connect("here-agent", "elsewhere");
  context.autopilot = [](std::string_view ns) {
    ordered_json view = empty_autopilot_view(ns);
    // Malformed parts do not drop the row: the number 7 gives `?` as the branch, and the empty
    // orphan object gives `?` with its other texts blank.
    view["kept_forks"] = ordered_json::array({"autopilot/main/1", 7});
    view["orphans"] = ordered_json::parse(R"([{"branch":"autopilot/x","why":"gone","merge_then_discard":["m","d"]},{}])");
    return view;
  };
  ordered_json got = answer("attention", {{"ns", "shop"}});
  ordered_json want = ordered_json::parse(R"({"namespace":"shop","branch":"main","attention":[
    {"kind":"stale_fact","title":"Fact went stale","detail":"fact:auth-entry · re-check before trusting","keys":["shop:fact:auth-entry"]},
    {"kind":"maintenance","title":"Memory could use tidying","detail":"stale facts · task task:tidy-1 is on the board","keys":["shop:task:tidy-1"]},
    {"kind":"stuck_claim","title":"A claim whose holder is not connected","detail":"task:pay held by gone-agent · lease ends in 240 s","keys":["shop:task:pay"]},
    {"kind":"autopilot_fork_kept","title":"A fork autopilot kept","detail":"autopilot/main/1 · no check judged it: merge it, or discard it with a lesson","keys":[]},
    {"kind":"autopilot_fork_kept","title":"A fork autopilot kept","detail":"? · no check judged it: merge it, or discard it with a lesson","keys":[]},
    {"kind":"orphan_branch","title":"Memory branch with no git branch","detail":"autopilot/x · gone · m, then d","keys":[]},
    {"kind":"orphan_branch","title":"Memory branch with no git branch","detail":"? ·  · , then ","keys":[]}]})");
  EXPECT_EQ(got, want);
  context.autopilot = nullptr;
  EXPECT_EQ(answer("attention", {{"ns", "quiet"}})["attention"], ordered_json::array());
}

// The attention list made with the kept flag scan is the one made afresh
// after every change to memory on any branch, and the scan is kept for the
// next request while no branch moves.
TEST_F(Views, AttentionWithKeptFlagsIsTheFreshOneAfterEveryChange) {
  BrainContext kept = context;
  kept.flags = std::make_shared<FlagCache>();
  // The fork writes a second value for the same decision by another agent, which gives the
  // conflict. The two note keys differ in `-` and `_` alone and give the duplicate.
  const std::vector<ChangeStep> steps = {
      {"nothing yet", [] {}},
      {"a decision", [&] { put("shop:decision:db", "postgres", {{"zelvane.by", "alice"}}); }},
      {"fork", [&] { ASSERT_TRUE(store_fork(*context.store, "main", "side").ok()); }},
      {"another decision on the fork", [&] { put("shop:decision:db", "sqlite", {{"zelvane.by", "bob"}}, "side"); }},
      {"a near-duplicate key", [&] {
         put("shop:note:retry-pay", "twice");
         put("shop:note:retry_pay", "twice");
       }},
      {"a put in another namespace", [&] { put("other:note:x", "y"); }},
      {"discard", [&] { ASSERT_TRUE(store_discard(*context.store, "side").ok()); }},
  };
  std::set<std::string> kinds;
  for (const ChangeStep& step : steps) {
    step.run();
    for (const char* branch : {"main", "side"}) {
      if (!has_branch(*context.store, branch)) continue;
      auto fresh = attention_items(context, branch, "shop");
      auto first = attention_items(kept, branch, "shop");
      ASSERT_TRUE(fresh.ok() && first.ok()) << step.what;
      // The kept scan is looked up by branch, namespace and the head of each branch, so a move on
      // any branch leads to a new lookup. Finding it here shows that the first request stored it
      // under the present heads.
      FlagInputs inputs{branch, "shop", {}};
      for (BranchInfo& info : store_branches(*context.store)) inputs.heads.emplace_back(info.name, info.head);
      EXPECT_NE(kept.flags->find(inputs), nullptr) << step.what << " " << branch;
      auto again = attention_items(kept, branch, "shop");
      ASSERT_TRUE(again.ok()) << step.what;
      EXPECT_EQ(*first, *fresh) << step.what << " " << branch;
      EXPECT_EQ(*again, *fresh) << step.what << " " << branch;
      // Gathered over the whole run so that the last check can show both kinds of flag did occur;
      // otherwise equal but empty lists would pass.
      for (const ordered_json& item : *fresh) kinds.insert(item["kind"].get<std::string>());
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"conflicting_decisions", "duplicate"}));
}

}  // namespace
}  // namespace zelvane::brain
