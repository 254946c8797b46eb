#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace zelvane::tools {
namespace {

using Kind = ToolErrorKind;

const std::string kAws = "AKIAIOSFODNN7EXAMPLE";

TEST_F(ToolTest, ArgumentErrorsComeInTheDispatchersCheckOrder) {
  struct Case {
    std::string tool;
    std::string args;
    std::string error;
  };
  const std::vector<Case> cases = {
      // branch is checked first, for every tool, even those that ignore it
      {"zelvane_put", R"({"branch": 7})", "`branch` must be a string, got 7"},
      {"zelvane_branches", R"({"branch": 7, "key": null})", "`branch` must be a string, got 7"},
      {"zelvane_put", R"({"key": null, "value": 5})", "`key` must be a string, got null"},
      {"zelvane_put", R"({"value": 5})", "`key` is required and must be a string"},
      {"zelvane_put", R"({"key": "k", "value": 5})", "`value` must be a string, got 5"},
      {"zelvane_put", R"({"key": "k", "value": "v", "meta": {"x": null}, "importance": "hi"})",
       "`meta.x` must be a string, got null"},
      {"zelvane_put", R"({"key": "k", "value": "v", "allow_secret": 3})", "`allow_secret` must be a string, got 3"},
      {"zelvane_put", R"({"key": "k", "value": "v", "importance": "hi"})", "`importance` must be a number, got \"hi\""},
      {"zelvane_put", R"({"key": "k", "value": "v", "embedding": [1, true]})",
       "`embedding` must contain only numbers; element 1 is true"},
      {"zelvane_put", R"({"key": "k", "value": "v", "ttl_commits": -1})",
       "`ttl_commits` must be a whole number of zero or more, got -1"},
      {"zelvane_put", R"({"key": "k", "value": "v", "meta": {"zelvane.note": "x"}})",
       "`meta.zelvane.note` is reserved: keys starting with `zelvane.` are set by Zelvane itself"},
      {"zelvane_put", R"({"key": "k", "value": "v", "sources": ["../x"]})",
       "`../x` climbs out of the project with `..`; name files inside it"},
      {"zelvane_list", R"({"limit": 2.5})", "`limit` must be a whole number of zero or more, got 2.5"},
      {"zelvane_list", R"({"limit": 1e20})", "`limit` must be a whole number of zero or more, got 1e+20"},
      {"zelvane_list", R"({"prefix": 1})", "`prefix` must be a string, got 1"},
      {"zelvane_search", R"({"text": "a", "embedding": [1]})", "give either `text` or `embedding`, not both"},
      {"zelvane_search", R"({"text": 5})", "`text` must be a string, got 5"},
      {"zelvane_search", R"({})", "give `text` to search by words, or `embedding` to search by a vector"},
      {"zelvane_at", R"({})", "`seq` is required and must be a whole number"},
      {"zelvane_at", R"({"seq": null})", "`seq` must be a whole number of zero or more, got null"},
      {"zelvane_at", R"({"seq": 0, "key": 3})", "`key` must be a string, got 3"},
      {"zelvane_diff", R"({"a": "main"})", "`b` is required and must be a string"},
      {"zelvane_merge", R"({"source": "x", "policy": " ours"})",
       "`policy` must be one of fail, ours or theirs; got ` ours`"},
      {"zelvane_merge", R"({"source": "x", "policy": ""})", "`policy` must be one of fail, ours or theirs; got ``"},
      {"zelvane_fork", R"({"name": "f", "at_seq": "1"})", "`at_seq` must be a whole number of zero or more, got \"1\""},
      {"zelvane_discard", R"({"name": "f", "lesson": 4})", "`lesson` must be a string, got 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.tool, c.args, Kind::Message), c.error) << c.tool << " " << c.args;
  // Nothing was stored by any of them.
  EXPECT_EQ(ok("zelvane_list")["count"], 0);
}

TEST_F(ToolTest, UnknownToolsListTheSixteenNames) {
  for (const char* name : {"zelvane_Put", "zelvane_put ", "nope"}) {
    auto text = error(name, "{}", Kind::UnknownTool);
    EXPECT_EQ(text, "no tool named `" + std::string(name) +
                        "`; available tools: zelvane_put, zelvane_get, zelvane_delete, zelvane_list, "
                        "zelvane_search, zelvane_fork, zelvane_checkout, zelvane_merge, zelvane_discard, "
                        "zelvane_branches, zelvane_log, zelvane_at, zelvane_resume, zelvane_task, zelvane_handoff, "
                        "zelvane_diff");
  }
}

TEST_F(ToolTest, PutThenGetReportsTheEntryInOrder) {
  set_session_client_name(*session_, "claude-code");
  auto put = ok("zelvane_put", R"({"key": "p:note:a", "value": "hello", "meta": {"ticket": 42, "urgent": true},
                                   "importance": 0.25, "ttl_commits": 3.0})");
  std::vector<std::string> keys;
  for (auto& [k, v] : put.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"branch", "key", "stored", "value", "replaced", "commit", "sources",
                                            "sources_recorded", "current_branch"}));
  EXPECT_EQ(put["replaced"], false);
  EXPECT_TRUE(put["sources"].is_null());
  EXPECT_TRUE(put["sources_recorded"].is_null());
  EXPECT_EQ(put["commit"].get<std::string>().size(), 64u);

  auto got = ok("zelvane_get", R"({"key": "p:note:a"})");
  EXPECT_EQ(got["found"], true);
  EXPECT_EQ(got["value"], "hello");
  EXPECT_EQ(got["importance"], 0.25);
  EXPECT_EQ(got["ttl_commits"], 3);
  EXPECT_EQ(got["has_embedding"], false);
  EXPECT_EQ(got["written_by"], "claude-code");
  EXPECT_EQ(got["meta"], ordered_json({{"ticket", "42"}, {"urgent", "true"}, {"zelvane.by", "claude-code"}}));
  EXPECT_EQ(ok("zelvane_put", R"({"key": "p:note:a", "value": "again"})")["replaced"], true);

  auto missing = ok("zelvane_get", R"({"key": "p:note:none"})");
  EXPECT_EQ(missing, ordered_json({{"branch", "main"}, {"key", "p:note:none"}, {"found", false},
                                   {"current_branch", "main"}}));
}

TEST_F(ToolTest, PutWithoutAClientNameStoresNoWriter) {
  ok("zelvane_put", R"({"key": "k", "value": "v"})");
  EXPECT_TRUE(ok("zelvane_get", R"({"key": "k"})")["written_by"].is_null());
  EXPECT_EQ(ok("zelvane_put", R"({"key": "k2", "value": "v", "meta": {"zelvane": "ok"}})")["stored"], true);
}

TEST_F(ToolTest, ASecretIsRefusedAndNothingIsStored) {
  auto r = call("zelvane_put", R"({"key": "p:note:a", "value": "key )" + kAws + R"("})");
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().kind(), Kind::SecretRefused);
  EXPECT_EQ(tool_error_object(r.error(), "zelvane_put")["secret"],
            ordered_json({{"rule", "aws-access-key"}, {"field", "value"}, {"line", 1}, {"column", 5}}));
  EXPECT_EQ(ok("zelvane_get", R"({"key": "p:note:a"})")["found"], false);

  // Named in allow_secret (with blanks and an empty piece), the same write goes through.
  auto put = ok("zelvane_put", R"({"key": "p:note:a", "value": "key )" + kAws +
                                   R"(", "allow_secret": " aws-access-key , ,jwt"})");
  EXPECT_EQ(put["stored"], true);
  EXPECT_EQ(error("zelvane_put", R"({"key": "k", "value": "v", "allow_secret": "nope"})", Kind::SecretRefused)
                .rfind("`nope` is not a secret rule; the rules are: private-key, ", 0),
            0u);
}

TEST_F(ToolTest, MetaKeysAreScannedBeforeTheirValuesWithoutEchoingTheKey) {
  auto r = call("zelvane_put", R"({"key": "k", "value": "v", "meta": {")" + kAws + R"(": "x"}})");
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().secret_finding(), nullptr);
  EXPECT_EQ(r.error().secret_finding()->field, "meta key");
  EXPECT_EQ(r.error().text().find(kAws), std::string::npos);

  r = call("zelvane_put", R"({"key": "k", "value": "v", "meta": {"note": "x )" + kAws + R"("}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().secret_finding()->field, "meta.note");
  EXPECT_EQ(ok("zelvane_list")["count"], 0);
}

TEST_F(ToolTest, AValueThatIsNotUtf8IsStoredAndShownLossily) {
  ordered_json args = {{"key", "k"}, {"value", std::string("a\xff" "b")}};
  auto put = call_tool(*session_, "zelvane_put", args);
  ASSERT_TRUE(put.ok());
  EXPECT_EQ(put.value()["value"], "a\xEF\xBF\xBD" "b");
  auto entry = store_get(*session_->store, "main", "k");
  EXPECT_EQ(*(*entry)->value, std::string("a\xff" "b"));
}

TEST_F(ToolTest, SourcesWithoutHashesAreStoredButNotRecorded) {
  auto put = ok("zelvane_put", R"({"key": "p:fact:a", "value": "v", "sources": ["src\\a.rs", "./src//a.rs"]})");
  EXPECT_EQ(put["sources"], ordered_json({"src/a.rs"}));
  EXPECT_EQ(put["sources_recorded"], false);
  auto got = ok("zelvane_get", R"({"key": "p:fact:a"})");
  EXPECT_EQ(got["meta"]["zelvane.sources"], "[\"src/a.rs\"]");
  EXPECT_EQ(got["sources"], ordered_json({"src/a.rs"}));
  EXPECT_TRUE(got["recorded"].is_null());

  auto empty = ok("zelvane_put", R"({"key": "p:fact:b", "value": "v", "sources": []})");
  EXPECT_TRUE(empty["sources"].is_null());
  EXPECT_TRUE(empty["sources_recorded"].is_null());

  auto hashed = ok("zelvane_put", R"({"key": "p:fact:c", "value": "v", "sources": ["a"],
                                      "source_hashes": {"a": "00ff"}})");
  EXPECT_EQ(hashed["sources_recorded"], true);
  EXPECT_EQ(ok("zelvane_get", R"({"key": "p:fact:c"})")["recorded"], ordered_json({{"a", "00ff"}}));
  std::vector<std::string> too_many(33, "a");
  ordered_json args = {{"key", "k"}, {"value", "v"}, {"sources", too_many}};
  EXPECT_EQ(call_tool(*session_, "zelvane_put", args).error().text(),
            "a fact may name at most 32 source files; this names 33");
}

TEST_F(ToolTest, PutReportsLookAlikeSiblingsAndDecisionsMadeDifferentlyElsewhere) {
  ok("zelvane_put", R"({"key": "app:note:release-plan", "value": "ship friday"})");
  auto put = ok("zelvane_put", R"({"key": "app:note:release_plans", "value": "ship friday"})");
  EXPECT_EQ(put["similar"], ordered_json({"app:note:release-plan"}));

  set_session_namespace(*session_, "app");
  set_session_client_name(*session_, "codex");
  ok("zelvane_fork", R"({"name": "other"})");
  ok("zelvane_put", R"({"key": "app:decision:db", "value": "postgres"})");
  ok("zelvane_checkout", R"({"name": "main"})");
  set_session_client_name(*session_, "claude-code");
  auto decided = ok("zelvane_put", R"({"key": "app:decision:db", "value": "sqlite"})");
  EXPECT_EQ(decided["conflicts"],
            ordered_json::parse(R"([{"branch": "other", "by": "codex", "value": "postgres"}])"));
}

TEST_F(ToolTest, DeleteReportsWhetherTheKeyHeldAValue) {
  ok("zelvane_put", R"({"key": "k", "value": "v"})");
  EXPECT_EQ(ok("zelvane_delete", R"({"key": "k"})")["deleted"], true);
  EXPECT_EQ(ok("zelvane_delete", R"({"key": "k"})")["deleted"], false);
  EXPECT_EQ(ok("zelvane_get", R"({"key": "k"})")["found"], false);
  EXPECT_EQ(error("zelvane_delete", R"({"key": "k", "branch": "nope"})", Kind::StoreFailure),
            "no such branch: nope");
}

TEST_F(ToolTest, ListSearchLogAtAndDiff) {
  ok("zelvane_put", R"({"key": "shop:decision:payments", "value": "Pay by card; retry a failed payment twice."})");
  ok("zelvane_put", R"({"key": "shop:task:pay", "value": "{\"title\":\"Payment retry queue\"}"})");
  ok("zelvane_put", R"({"key": "shop:lesson:1", "value": "Do not retry refunds by hand"})");
  ok("zelvane_put", R"({"key": "shop:fact:auth-entry", "value": "Login starts in src/auth/login.rs"})");

  auto listed = ok("zelvane_list", R"({"prefix": "shop:", "limit": 2.0})");
  EXPECT_EQ(listed["count"], 2);
  EXPECT_EQ(listed["entries"][0], ordered_json({{"key", "shop:decision:payments"},
                                                {"value", "Pay by card; retry a failed payment twice."},
                                                {"importance", 0.5}}));
  EXPECT_EQ(ok("zelvane_list")["prefix"], "");

  auto found = ok("zelvane_search", R"({"text": "payment retry", "embedding": null})");
  EXPECT_EQ(found["searched"], 4);
  EXPECT_EQ(found["count"], 3);
  EXPECT_EQ(found["hits"][0]["key"], "shop:task:pay");
  EXPECT_EQ(found["hits"][0]["score"], 38);
  EXPECT_EQ(found["hits"][1]["score"], 14);
  EXPECT_EQ(found["hits"][2]["score"], 2);
  EXPECT_TRUE(found["hits"][0]["by"].is_null());
  EXPECT_EQ(ok("zelvane_search", R"({"text": "retry", "k": 0})")["count"], 1);
  EXPECT_EQ(ok("zelvane_search", R"({"text": "pa"})")["count"], 0);
  {
    std::lock_guard lock(session_->shared->sidecar->mu);
    EXPECT_EQ(session_->shared->sidecar->data.stats["default"]["unknown client"].finds, 3u);
  }

  auto log = ok("zelvane_log", R"({"limit": 2})");
  ASSERT_EQ(log["entries"].size(), 2u);
  EXPECT_EQ(log["entries"][0]["message"], "put shop:fact:auth-entry");
  EXPECT_EQ(log["entries"][0]["seq"], 4);
  EXPECT_EQ(log["entries"][0]["changes"], 1);
  EXPECT_EQ(log["entries"][0]["count"], 4);
  EXPECT_EQ(log["entries"][0]["is_merge"], false);

  auto past = ok("zelvane_at", R"({"seq": 1, "key": "shop:decision:payments", "prefix": "zzz"})");
  EXPECT_EQ(past["found"], true);
  EXPECT_EQ(ok("zelvane_at", R"({"seq": 0, "key": "shop:decision:payments"})")["found"], false);
  auto snapshot = ok("zelvane_at", R"({"seq": 2})");
  EXPECT_EQ(snapshot["count"], 2);
  EXPECT_EQ(snapshot["entries"][1], ordered_json({{"key", "shop:task:pay"},
                                                  {"value", "{\"title\":\"Payment retry queue\"}"}}));
  EXPECT_EQ(error("zelvane_at", R"({"seq": 9})", Kind::StoreFailure),
            "branch `main` has no commit at seq 9 (head is at seq 4)");

  ok("zelvane_fork", R"({"name": "f"})");
  ok("zelvane_delete", R"({"key": "shop:lesson:1"})");
  auto diff = ok("zelvane_diff", R"({"a": "main", "b": "f", "branch": "ignored"})");
  EXPECT_EQ(diff["changes"], ordered_json::parse(R"([{"key": "shop:lesson:1", "change": "removed"}])"));
}

TEST_F(ToolTest, VectorSearchPassesKUnclampedAndRefusesAWrongDimension) {
  ok("zelvane_put", R"({"key": "a", "value": "x", "embedding": [1, 0]})");
  ok("zelvane_put", R"({"key": "b", "value": "y", "embedding": [0, 1]})");
  auto hits = ok("zelvane_search", R"({"embedding": [1, 0], "k": 500})");
  EXPECT_EQ(hits["count"], 2);
  EXPECT_EQ(hits["hits"][0], ordered_json({{"key", "a"}, {"score", 1.0}, {"value", "x"}}));
  EXPECT_EQ(ok("zelvane_search", R"({"embedding": [1, 0], "k": 0})")["count"], 0);
  EXPECT_EQ(error("zelvane_search", R"({"embedding": [1, 0, 0]})", Kind::StoreFailure),
            "query vector has 3 dimensions, this database uses 2");
}

}  // namespace
}  // namespace zelvane::tools
