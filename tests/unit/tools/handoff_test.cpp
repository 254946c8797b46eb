// Handoff notes through the tool: numbering (overflow included), the stored
// note, its refusals, and a maintenance refresh that fails after the note.
#include <gtest/gtest.h>

#include <atomic>

#include "tool_fixture.h"
#include "tools/handoff.h"
#include "zelvane/journal.h"

namespace zelvane::tools {
namespace {

class HandoffTest : public ToolTest {
 protected:
  void put_raw(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_put(*session_->store, "main", key, PutRequest(value)).ok());
  }
  ordered_json stored(const std::string& key) {
    auto e = store_get(*session_->store, "main", key);
    EXPECT_TRUE(e.ok() && *e) << key;
    return e.ok() && *e ? ordered_json::parse(*(*e)->value) : ordered_json();
  }
};

TEST_F(HandoffTest, FirstNoteIsNumberOneWithEveryListStored) {
  auto r = ok("zelvane_handoff", R"({"summary": "half way", "done": "wrote the parser"})");
  EXPECT_EQ(r["namespace"], "default");
  EXPECT_EQ(r["branch"], "main");
  EXPECT_EQ(r["key"], "default:handoff:00000001");
  EXPECT_EQ(r["number"], 1);
  EXPECT_EQ(r["stored"], true);
  EXPECT_EQ(r["commit"].get<std::string>().size(), 64u);
  EXPECT_FALSE(r.contains("maintenance_error"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"namespace", "branch", "key", "number", "stored", "commit", "current_branch"}));
  EXPECT_EQ(stored("default:handoff:00000001").dump(),
            R"({"summary":"half way","done":["wrote the parser"],"next":[],"blockers":[],"questions":[]})");
  auto entry = store_get(*session_->store, "main", "default:handoff:00000001");
  EXPECT_FLOAT_EQ((*entry)->importance, 0.9f);
  EXPECT_TRUE((*entry)->meta.empty());  // no client name, no writer
}

TEST_F(HandoffTest, NumbersFollowTheHighestNumberedKey) {
  struct Case {
    std::vector<std::string> existing;
    std::string expected_key;
  };
  const std::vector<Case> cases = {
      {{"p:handoff:00000001", "p:handoff:00000002", "p:handoff:notes"}, "p:handoff:00000003"},
      {{"p:handoff:99999999"}, "p:handoff:100000000"},
      {{"p:handoff:7", "p:handoff:+9", "p:handoff:"}, "p:handoff:00000008"},
      {{"p:handoff:18446744073709551616"}, "p:handoff:00000001"},  // too large: not a note
  };
  for (const auto& c : cases) {
    session_ = new_tool_session(store_new("main"));
    for (const auto& k : c.existing) put_raw(k, "{}");
    auto r = ok("zelvane_handoff", R"({"summary": "s", "namespace": "p"})");
    EXPECT_EQ(r["key"], c.expected_key);
    for (const auto& k : c.existing) EXPECT_TRUE((*store_get(*session_->store, "main", k)) != nullptr) << k;
  }
}

TEST_F(HandoffTest, LargestNumberTakenRefusesAndStoresNothing) {
  put_raw("p:handoff:18446744073709551615", "{}");
  const auto head = *branch_head_id(*session_->store, "main");
  auto text = error("zelvane_handoff", R"({"summary": "s", "namespace": "p"})", ToolErrorKind::Message);
  EXPECT_NE(text.find("`p:handoff:18446744073709551615`"), std::string::npos) << text;
  EXPECT_EQ(*branch_head_id(*session_->store, "main"), head);
}

TEST_F(HandoffTest, BadArgumentsAreRefusedInOrderAndStoreNothing) {
  struct Case {
    std::string args;
    ToolErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({})", ToolErrorKind::Message, "`summary` is required and must be a string"},
      {R"({"summary": null})", ToolErrorKind::Message, "`summary` must be a string, got null"},
      {R"({"summary": "s", "namespace": "Bad NS"})", ToolErrorKind::Message, "`namespace` `Bad NS` is not usable: "},
      {R"({"summary": "s", "done": 3})", ToolErrorKind::Message, "`done` must be "},
      {R"({"summary": "s", "next": ["a", 1]})", ToolErrorKind::Message, "`next` must contain only strings"},
  };
  const auto head = *branch_head_id(*session_->store, "main");
  for (const auto& c : cases) {
    auto text = error("zelvane_handoff", c.args, c.kind);
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.args << " -> " << text;
  }
  EXPECT_EQ(*branch_head_id(*session_->store, "main"), head);
}

TEST_F(HandoffTest, CredentialInAListItemIsRefusedNamingItsIndex) {
  auto r = call("zelvane_handoff",
                R"({"summary": "s", "next": ["fine", "token ghp_abcdefghijklmnopqrstuvwxyz0123456789"]})");
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().kind(), ToolErrorKind::SecretRefused);
  ASSERT_NE(r.error().secret_finding(), nullptr);
  EXPECT_EQ(r.error().secret_finding()->field, "next[1]");
  EXPECT_TRUE(store_list(*session_->store, "main", "default:handoff:", std::nullopt)->empty());
}

// Accepts the first `allowed` records, then refuses every one.
class FailingSink : public JournalSink {
 public:
  explicit FailingSink(int allowed) : allowed_(allowed) {}
  std::string fmt() const override { return "failing"; }
  Status<std::string> append(const JournalRecord&) override {
    if (allowed_-- > 0) return {};
    return Err(std::string("the disk is full"));
  }

 private:
  std::atomic<int> allowed_;
};

TEST_F(HandoffTest, FailedMaintenanceAfterTheNoteIsReportedBesideASuccess) {
  // Over the size limit, so the refresh wants to write a maintenance task.
  put_raw("default:note:big", std::string(300000, 'x'));
  set_journal_sink(*session_->store, std::make_shared<FailingSink>(1));
  auto r = ok("zelvane_handoff", R"({"summary": "s"})");
  EXPECT_EQ(r["stored"], true);
  EXPECT_EQ(r["maintenance_error"], "the disk is full");
  EXPECT_EQ(stored("default:handoff:00000001")["summary"], "s");
}

TEST(HandoffHelpers, NumberedKeysAndTheLatest) {
  const std::string p = "p:handoff:";
  EXPECT_EQ(numbered_key("p:handoff:0007", p), 7u);
  EXPECT_EQ(numbered_key("p:handoff:18446744073709551615", p), UINT64_MAX);
  EXPECT_FALSE(numbered_key("p:handoff:18446744073709551616", p));
  EXPECT_FALSE(numbered_key("p:handoff:", p));
  EXPECT_FALSE(numbered_key("p:handoff:+5", p));
  EXPECT_FALSE(numbered_key("p:handoff:1x", p));
  auto entry = std::make_shared<const Entry>();
  KeyedEntries entries = {{"p:handoff:007", entry}, {"p:handoff:10", entry}, {"p:handoff:7", entry},
                          {"p:handoff:9", entry}, {"p:handoff:x", entry}};
  EXPECT_EQ(latest_numbered(entries, p), 1u);
  EXPECT_EQ(highest_number(entries, p, 0), 10u);
  EXPECT_EQ(highest_number(entries, p, 12), 12u);
  KeyedEntries ties = {{"p:handoff:007", entry}, {"p:handoff:7", entry}};
  EXPECT_EQ(latest_numbered(ties, p), 1u);  // the later of equal numbers
  EXPECT_FALSE(latest_numbered({{"p:handoff:x", entry}}, p));
}

}  // namespace
}  // namespace zelvane::tools
