#include "tools/fact_report.h"

#include <gtest/gtest.h>

#include "tool_fixture.h"
#include "tools/usage.h"

namespace zelvane::tools {
namespace {

TEST(FactReports, MoveKeysBetweenTheSetsAndCount) {
  SidecarState sidecar;
  upkeep::FactTally report;
  report.facts = {{"a", "stale"}, {"a", "fresh"}, {"b", "stale"}, {"c", "unverified"}};
  report.fresh = 1;
  report.stale = 2;
  report.unverified = 1;
  record_fact_report(sidecar, nullptr, "agent", "web", report);
  EXPECT_EQ(sidecar.data.fresh["web"], (TextSet{"a"}));
  EXPECT_EQ(sidecar.data.stale["web"], (TextSet{"b"}));
  const Counters& counters = sidecar.data.stats["web"]["agent"];
  EXPECT_EQ(counters.facts_fresh, 1u);
  EXPECT_EQ(counters.facts_stale, 2u);
  EXPECT_EQ(counters.facts_unverified, 1u);
  EXPECT_TRUE(sidecar.changed);
}

TEST(FactReports, OnlyUnverifiedStillCreatesTheSetsAndAnnounces) {
  SidecarState sidecar;
  RecordingSink sink;
  upkeep::FactTally report;
  report.facts = {{"k1", "unverified"}, {"k2", "unverified"}};
  report.unverified = 2;
  record_fact_report(sidecar, &sink, "agent", "web", report);
  EXPECT_TRUE(sidecar.data.stale.contains("web"));
  EXPECT_TRUE(sidecar.data.fresh.contains("web"));
  ASSERT_EQ(sink.events.size(), 2u);
  const Event& first = sink.events[0];
  EXPECT_EQ(first.kind, "operation");
  EXPECT_EQ(first.operation, "fact");
  EXPECT_EQ(first.key, "k1");
  EXPECT_EQ(first.detail, "unverified");
  EXPECT_EQ(first.namespace_, "web");
  EXPECT_EQ(sink.events[1].key, "k2");
}

TEST(FactReports, EventsShowTheClientsDisplayNameAndKeepTheRawName) {
  SidecarState sidecar;
  RecordingSink sink;
  upkeep::FactTally report;
  report.facts = {{"web:fact:a", "stale"}};
  report.stale = 1;
  record_fact_report(sidecar, &sink, "claude-code", "web", report);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].client, "Claude Code");
  EXPECT_EQ(sink.events[0].client_id, "claude-code");
  EXPECT_EQ(sidecar.data.stats["web"]["claude-code"].facts_stale, 1u);
}

TEST(FactReports, AnEmptyReportChangesNothing) {
  SidecarState sidecar;
  RecordingSink sink;
  record_fact_report(sidecar, &sink, "agent", "web", upkeep::FactTally{});
  EXPECT_FALSE(sidecar.changed);
  EXPECT_TRUE(sidecar.data.stale.empty());
  EXPECT_TRUE(sink.events.empty());
}

TEST(FactReports, AFullSetTakesNoNewKeyButStillLetsKeysGo) {
  SidecarState sidecar;
  for (size_t i = 0; i < kMaxFactSetKeys; ++i) sidecar.data.stale["ns"].insert("k" + std::to_string(i));
  mark_facts_stale_or_fresh(sidecar, "ns", {{"new", "stale"}, {"k0", "fresh"}});
  EXPECT_FALSE(sidecar.data.stale["ns"].contains("new"));
  EXPECT_FALSE(sidecar.data.stale["ns"].contains("k0"));
  EXPECT_TRUE(sidecar.data.fresh["ns"].contains("k0"));
}

}  // namespace
}  // namespace zelvane::tools
