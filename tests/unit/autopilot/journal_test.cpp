#include "autopilot/journal.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zelvane::autopilot {
namespace {

using Journal = EngineFixture;

TEST_F(Journal, KeepsTheNewestFiftyEntriesOfANamespaceInOrder) {
  {
    std::lock_guard lock(context.sidecar->mu);
    context.sidecar->data.next_order = 7;
  }
  append_journal_entry(*context.sidecar, "other", "fork", "b", "elsewhere");
  for (int i = 0; i < 51; ++i) append_journal_entry(*context.sidecar, "app", "kept", "b" + std::to_string(i), "d");
  const auto entries = journal();
  ASSERT_EQ(entries.size(), kJournalEntries);
  EXPECT_EQ(entries.front().branch, "b1");
  EXPECT_EQ(entries.front().order, 9u);  // 7 went to "other", 8 was pushed out
  EXPECT_EQ(entries.back().order, 58u);
  std::lock_guard lock(context.sidecar->mu);
  EXPECT_TRUE(context.sidecar->changed);
  EXPECT_EQ(context.sidecar->data.autopilot["other"].orphans, std::vector<std::string>{});
  EXPECT_EQ(context.sidecar->data.next_order, 59u);
}

TEST_F(Journal, EventsCarryTheAutopilotAsTheirClient) {
  emit_autopilot_event(context.events, "app", "fork", "autopilot/main/1", "r: c", false);
  emit_autopilot_event(nullptr, "app", "fork", std::nullopt, std::nullopt, true);  // no channel: dropped
  const auto sent = events->events();
  ASSERT_EQ(sent.size(), 1u);
  const Event& e = sent[0];
  EXPECT_EQ(e.schema, 1u);
  EXPECT_EQ(e.kind, "operation");
  EXPECT_EQ(e.client, "zelvane-autopilot");
  EXPECT_FALSE(e.client_id);
  EXPECT_FALSE(e.key);
  EXPECT_FALSE(e.error);
  EXPECT_EQ(e.namespace_, "app");
  EXPECT_FALSE(e.ok);
  EXPECT_TRUE(e.time.ends_with("Z"));
}

}  // namespace
}  // namespace zelvane::autopilot
