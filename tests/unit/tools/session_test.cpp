#include "tools/session.h"

#include <gtest/gtest.h>

#include "tools/dispatch.h"

namespace zelvane::tools {
namespace {

TEST(ToolSession, StartsOnTheDefaultBranchInTheDefaultNamespaceWithoutAClient) {
  auto session = new_tool_session(store_new("main"));
  EXPECT_EQ(session_current_branch(*session), "main");
  EXPECT_EQ(session_namespace(*session), "default");
  EXPECT_FALSE(session_client_name(*session).has_value());
  EXPECT_EQ(session_client_label(*session), "unknown client");
  EXPECT_EQ(session_client_id(*session).size(), 32u);
  EXPECT_EQ(session->events, nullptr);
  EXPECT_EQ(session->shared->clock->debug_text(), "SystemClock");
}

TEST(ToolSession, TwoSessionsDrawDifferentClientIds) {
  auto store = store_new("main");
  EXPECT_NE(session_client_id(*new_tool_session(store)), session_client_id(*new_tool_session(store)));
}

TEST(ToolSession, SystemClockCountsTicksSince1601) {
  SystemClock clock;
  // 2020-01-01 in 100-ns ticks since 1601 is 132223104000000000.
  EXPECT_GT(clock.now(), 132223104000000000);
}

TEST(ToolSession, PendingNotesAreTakenOnceInOrder) {
  auto session = new_tool_session(store_new("main"));
  push_autopilot_note(*session, "a");
  push_autopilot_note(*session, "b");
  auto notes = take_autopilot_notes(*session);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "a");
  EXPECT_TRUE(take_autopilot_notes(*session).empty());
}

TEST(ToolSession, AnnouncesOnlyOnce) {
  auto session = new_tool_session(store_new("main"));
  int calls = 0;
  EXPECT_TRUE(announce_once(*session, [&] { ++calls; return uint64_t{7}; }));
  EXPECT_FALSE(announce_once(*session, [&] { ++calls; return uint64_t{8}; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(session_announcement(*session), 7u);
}

}  // namespace
}  // namespace zelvane::tools
