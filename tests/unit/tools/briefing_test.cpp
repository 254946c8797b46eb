// The resume briefing through the tool: sections, ranking, caps, previews,
// the byte budget and its trimming, the since-last delta between two
// sessions of one store, and what a briefing records and counts.
#include <gtest/gtest.h>

#include "tool_fixture.h"
#include "tools/briefing.h"
#include "tools/usage.h"

namespace zelvane::tools {
namespace {

class BriefingTest : public ToolTest {
 protected:
  void put(const std::string& key, const std::string& value, Meta meta = {}) {
    PutRequest r(value);
    r.meta = std::move(meta);
    ASSERT_TRUE(store_put(*session_->store, "main", key, r).ok()) << key;
  }
  std::shared_ptr<ToolSession> named(const std::string& client) {
    auto s = new_tool_session(session_->store, session_->shared);
    set_session_client_name(*s, client);
    return s;
  }
  static ordered_json ok_on(ToolSession& s, std::string_view tool, std::string_view args = "{}") {
    auto r = call_tool(s, tool, ordered_json::parse(args));
    EXPECT_TRUE(r.ok()) << tool << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : ordered_json();
  }
  static std::vector<std::string> keys_of(const ordered_json& array) {
    std::vector<std::string> out;
    for (const auto& item : array) out.push_back(item.value("key", item.value("id", std::string())));
    return out;
  }
};

TEST_F(BriefingTest, EmptyProjectSaysHowToStart) {
  put("default:task:1", R"({"title": "old", "status": "done"})");
  put("default:note:plain", "no sources");
  auto r = ok("zelvane_resume");
  EXPECT_EQ(r, ordered_json::parse(R"({"namespace": "default", "branch": "main", "empty": true,
    "hint": "Nothing is recorded for `default` yet, so there is no earlier work to pick up. As you work, store each decision and its reason with zelvane_put under `default:decision:<topic>`, open tasks with zelvane_task, and call zelvane_handoff before you stop.",
    "current_branch": "main"})"));
}

TEST_F(BriefingTest, DefaultBudgetAndItsReportMatchTheServedSize) {
  put("default:decision:db", "sqlite");
  auto r = ok("zelvane_resume");
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["budget"]["limit_bytes"], 6144);
  const uint64_t bytes = r.dump().size();
  EXPECT_EQ(r["budget"]["bytes"], bytes);
  EXPECT_EQ(r["budget"]["approx_tokens"], (bytes + 3) / 4);
  EXPECT_EQ(r["budget"]["estimate"], "approx_tokens = bytes / 4, rounded up");
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"namespace", "branch", "empty", "since_last", "latest_handoff",
                                            "earlier_handoffs", "lessons", "recent_decisions", "facts", "open_tasks",
                                            "truncated", "budget", "current_branch"}));
}

TEST_F(BriefingTest, BudgetIsClampedAndBadArgumentsAreRefused) {
  put("default:decision:db", "sqlite");
  EXPECT_EQ(ok("zelvane_resume", R"({"budget": 0})")["budget"]["limit_bytes"], 1024);
  EXPECT_EQ(ok("zelvane_resume", R"({"budget": 1023})")["budget"]["limit_bytes"], 1024);
  EXPECT_EQ(ok("zelvane_resume", R"({"budget": 70000})")["budget"]["limit_bytes"], 65536);
  EXPECT_EQ(error("zelvane_resume", R"({"budget": -1})", ToolErrorKind::Message),
            "`budget` must be a whole number of zero or more, got -1");
  EXPECT_EQ(error("zelvane_resume", R"({"since_last_only": "yes"})", ToolErrorKind::Message),
            "`since_last_only` must be true or false, got \"yes\"");
  EXPECT_EQ(error("zelvane_resume", R"({"namespace": "Bad NS"})", ToolErrorKind::Message).rfind(
                "`namespace` `Bad NS` is not usable: ", 0), 0u);
}

TEST_F(BriefingTest, LatestHandoffIsTheHighestNumber) {
  put("default:handoff:00000002", R"({"summary": "two"})");
  put("default:handoff:00000010", R"({"summary": "ten", "done": ["a","b","c","d","e","f","g","h","i","j","k","l"]})");
  put("default:handoff:notes", "ignored");
  auto r = ok("zelvane_resume");
  EXPECT_EQ(r["latest_handoff"]["number"], 10);
  EXPECT_EQ(r["latest_handoff"]["summary"], "ten");
  EXPECT_EQ(r["latest_handoff"]["by"], nullptr);
  EXPECT_EQ(r["latest_handoff"]["done"].size(), 10u);
  EXPECT_EQ(r["latest_handoff"]["omitted_items"], ordered_json::parse(R"({"done": 2})"));
  EXPECT_EQ(r["earlier_handoffs"], 1);
  EXPECT_EQ(r["truncated"], true);

  put("default:handoff:00000011", "just text");
  r = ok("zelvane_resume");
  EXPECT_EQ(r["latest_handoff"]["summary"], "just text");
  EXPECT_EQ(r["latest_handoff"]["next"], ordered_json::array());
}

TEST_F(BriefingTest, DecisionsAreTheTenNewestAndTheRestIsCounted) {
  for (int i = 0; i < 12; ++i) put("default:decision:d" + std::to_string(10 + i), "v");
  auto r = ok("zelvane_resume");
  auto keys = keys_of(r["recent_decisions"]);
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys.front(), "default:decision:d21");
  EXPECT_EQ(keys.back(), "default:decision:d12");
  EXPECT_EQ(r["omitted"], ordered_json::parse(R"({"decisions": 2, "facts": 0, "lessons": 0, "tasks": 0,
    "hint": "zelvane_search with text, or zelvane_list with a prefix such as `default:decision:`, shows the rest."})"));
  EXPECT_EQ(r["truncated"], true);
}

TEST_F(BriefingTest, LongValuesArePreviewed) {
  put("default:decision:long", std::string(301, 'x'));
  auto r = ok("zelvane_resume");
  EXPECT_EQ(r["recent_decisions"][0]["value"], std::string(299, 'x') + "\u2026");
  EXPECT_EQ(r["truncated"], true);
  bool cut = false;
  EXPECT_EQ(value_preview(std::string(300, 'y'), cut), std::string(300, 'y'));
  EXPECT_FALSE(cut);
}

TEST_F(BriefingTest, TheTaskRanksMatchingEntriesFirst) {
  put("default:fact:parser", "the parser lives in src/parse.rs", {{"zelvane.sources", R"(["src/parse.rs"])"}});
  put("default:fact:newer", "the build uses ninja", {{"zelvane.sources", R"(["build.ninja"])"}});
  auto plain = ok("zelvane_resume");
  EXPECT_EQ(keys_of(plain["facts"]), (std::vector<std::string>{"default:fact:newer", "default:fact:parser"}));
  EXPECT_EQ(plain["facts"][0]["sources"], ordered_json::parse(R"(["build.ninja"])"));
  auto ranked = ok("zelvane_resume", R"({"task": "fix the parser"})");
  EXPECT_EQ(ranked["task"], "fix the parser");
  EXPECT_EQ(keys_of(ranked["facts"]), (std::vector<std::string>{"default:fact:parser", "default:fact:newer"}));
}

TEST_F(BriefingTest, OverBudgetTrimsHandoffItemsFirstThenTasks) {
  ordered_json note = {{"summary", "s"}, {"done", ordered_json::array()}, {"questions", ordered_json::array()},
                       {"next", {"n1"}}};
  for (int i = 0; i < 5; ++i) {
    note["done"].push_back(std::string(60, 'd'));
    note["questions"].push_back(std::string(60, 'q'));
  }
  put("default:handoff:00000001", note.dump());
  for (int i = 0; i < 8; ++i)
    put("default:task:t" + std::to_string(i), R"({"title": ")" + std::string(80, 't') + R"(", "status": "open"})");
  auto r = ok("zelvane_resume", R"({"budget": 1024})");
  EXPECT_LE(r.dump().size(), 1024u);
  EXPECT_EQ(r["budget"]["bytes"], r.dump().size());
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["latest_handoff"]["done"], ordered_json::array());
  EXPECT_EQ(r["latest_handoff"]["questions"], ordered_json::array());
  EXPECT_EQ(r["latest_handoff"]["omitted_items"]["done"], 5);
  EXPECT_EQ(r["latest_handoff"]["next"], ordered_json::parse(R"(["n1"])"));
  EXPECT_GT(r["omitted"]["tasks"].get<uint64_t>(), 0u);
  EXPECT_EQ(r["open_tasks"].size() + r["omitted"]["tasks"].get<uint64_t>(), 8u);
}

// Trimming stops at the first state that fits: the drops come in one order
// whatever the budget, so a briefing that fits a smaller budget is what that
// budget gives too, item for item (only the budget's own figures differ).
TEST_F(BriefingTest, TrimmingStopsAtTheFirstStateThatFits) {
  ordered_json note = {{"summary", std::string(300, 's')}, {"done", {"d1", "d2"}}, {"questions", {"q1"}},
                       {"next", {"n1", "n2"}}, {"blockers", {"b1"}}};
  put("default:handoff:00000001", note.dump());
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    put("default:decision:d" + n, "decided " + std::string(20 + (i * 37) % 280, 'x'));
    put("default:lesson:l" + n, R"({"lesson": ")" + std::string(10 + (i * 53) % 200, 'y') + R"("})");
    if (i % 3 == 0)
      put("default:task:t" + n, R"({"title": ")" + std::string(15 + i * 7, 't') + R"(", "status": "open"})");
  }
  const auto without_budget = [](ordered_json r) {
    r.erase("budget");
    return r;
  };
  size_t compared = 0;
  for (uint64_t budget = 1024; budget <= 9000; budget += 173) {
    const auto wide = ok("zelvane_resume", R"({"task": "decided", "budget": )" + std::to_string(budget) + "}");
    const uint64_t size = wide.dump().size();
    ASSERT_LE(size, budget);
    if (size < 1024) continue;
    const auto tight = ok("zelvane_resume", R"({"task": "decided", "budget": )" + std::to_string(size) + "}");
    EXPECT_EQ(without_budget(tight), without_budget(wide)) << budget;
    ++compared;
  }
  EXPECT_GT(compared, 20u);
}

TEST_F(BriefingTest, SinceLastAcrossTwoSessions) {
  auto alpha = named("alpha");
  auto beta = named("beta");
  put("default:decision:db", "sqlite");
  auto first = ok_on(*beta, "zelvane_resume");
  EXPECT_EQ(first["since_last"], ordered_json::parse(R"({"available": false,
    "reason": "no record of this client on this branch yet; this is the whole briefing"})"));

  ok_on(*alpha, "zelvane_handoff", R"({"summary": "parser half done"})");
  ok_on(*alpha, "zelvane_put", R"({"key": "default:decision:db", "value": "postgres"})");
  auto second = ok_on(*beta, "zelvane_resume");
  const auto& since = second["since_last"];
  EXPECT_EQ(since["available"], true);
  EXPECT_EQ(since["nothing_new"], false);
  EXPECT_EQ(since["commits"], 2);
  EXPECT_EQ(since["handoffs_by_others"], ordered_json::parse(R"([{"key": "default:handoff:00000001",
    "by": "alpha", "summary": "parser half done"}])"));
  EXPECT_EQ(since["decisions"], ordered_json::parse(R"([{"key": "default:decision:db", "change": "changed",
    "value": "postgres", "by": "alpha"}])"));

  auto third = ok_on(*beta, "zelvane_resume");
  EXPECT_EQ(third["since_last"]["nothing_new"], true);
  EXPECT_EQ(third["since_last"]["handoffs_by_others"], ordered_json::array());

  auto own = ok_on(*alpha, "zelvane_resume", R"({"since_last_only": true})");
  EXPECT_EQ(own["since_last"]["handoffs_by_others"], ordered_json::array());
  EXPECT_FALSE(own.contains("latest_handoff"));
  EXPECT_FALSE(own.contains("open_tasks"));
  EXPECT_EQ(own["hint"], "Only what changed since you last looked; call zelvane_resume without since_last_only for "
                         "the whole briefing.");
}

TEST_F(BriefingTest, TaskChangesAreToldInWords) {
  auto beta = named("beta");
  put("default:task:claimed", R"({"title": "a", "status": "open", "holder": null})");
  put("default:task:left", R"({"title": "b", "status": "claimed", "holder": "alpha"})");
  put("default:task:done", R"({"title": "c", "status": "claimed", "holder": "alpha"})");
  put("default:task:moved", R"({"title": "d", "status": "claimed", "holder": "alpha"})");
  ok_on(*beta, "zelvane_resume");
  put("default:task:claimed", R"({"title": "a", "status": "claimed", "holder": "gamma"})");
  put("default:task:left", R"({"title": "b", "status": "open", "holder": null})");
  put("default:task:done", R"({"title": "c", "status": "done", "done_by": "alpha"})");
  put("default:task:moved", R"({"title": "d", "status": "claimed", "holder": "beta"})");
  put("default:task:new", R"({"title": "e"})");
  auto r = ok_on(*beta, "zelvane_resume");
  EXPECT_EQ(r["since_last"]["tasks"], ordered_json::parse(R"([
    {"id": "claimed", "title": "a", "change": "claimed by gamma"},
    {"id": "done", "title": "c", "change": "finished by alpha"},
    {"id": "left", "title": "b", "change": "released"},
    {"id": "moved", "title": "d", "change": "claimed by beta"},
    {"id": "new", "title": "e", "change": "added"}])"));
}

TEST_F(BriefingTest, BriefingsAreRecordedAndCountedPerClient) {
  auto alpha = named("alpha");
  auto beta = named("beta");
  ok_on(*alpha, "zelvane_handoff", R"({"summary": "s"})");
  ok_on(*beta, "zelvane_resume");
  ok_on(*beta, "zelvane_resume");
  ok_on(*alpha, "zelvane_resume");
  ok("zelvane_resume");  // no client name
  const auto& stats = session_->shared->sidecar->data.stats.at("default");
  EXPECT_EQ(stats.at("beta").briefings, 2u);
  EXPECT_EQ(stats.at("beta").handoffs_picked_up, 1u);
  EXPECT_EQ(stats.at("alpha").handoffs_picked_up, 0u);
  EXPECT_EQ(stats.at("unknown client").briefings, 1u);
  EXPECT_GT(stats.at("unknown client").memory_bytes, 0u);
  const auto& served = session_->shared->sidecar->data.briefings.at("default");
  ASSERT_EQ(served.size(), 3u);
  EXPECT_EQ(served[0].to, "beta");
  EXPECT_EQ(served[0].handoff, "default:handoff:00000001");
  EXPECT_EQ(served[0].keys, std::vector<std::string>{"default:handoff:00000001"});
}

TEST_F(BriefingTest, AResumeWritesTheMaintenanceTasksItThenLists) {
  auto sink = std::make_shared<RecordingSink>();
  session_->events = sink;
  put("default:note:big", std::string(300000, 'x'));
  auto r = ok("zelvane_resume");
  ASSERT_EQ(r["open_tasks"].size(), 1u);
  EXPECT_EQ(r["open_tasks"][0]["key"], "default:task:maintain-size-1");
  bool told = false;
  for (const auto& e : sink->events)
    told = told || (e.operation == "maintain" && e.key == "default:task:maintain-size-1" && e.detail == "size");
  EXPECT_TRUE(told);
  ok("zelvane_resume");
  EXPECT_EQ(store_list(*session_->store, "main", "default:task:", std::nullopt)->size(), 1u);
}

TEST(BriefingHelpers, WorstCaseFactsAndTokens) {
  auto v = ordered_json::parse(R"({"facts": [{"key": "k", "sources": ["a"], "recorded": {"a": "h"}}]})");
  EXPECT_EQ(worst_case_facts(v), ordered_json::parse(
      R"({"facts": [{"key": "k", "sources": ["a"], "fact": "unverified", "stale_sources": ["a"]}]})"));
  EXPECT_EQ(approx_tokens(0), 0u);
  EXPECT_EQ(approx_tokens(5), 2u);
  EXPECT_EQ(approx_tokens(8), 2u);
  EXPECT_EQ(briefing_limit(std::nullopt), 6144u);
}

}  // namespace
}  // namespace zelvane::tools
