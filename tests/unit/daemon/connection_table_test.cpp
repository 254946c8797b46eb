// The capped connection table: the longest idle connection makes room, a
// table of busy connections refuses the next one, and the cap follows the
// descriptor limit.
#include "daemon/connection_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane::daemon {
namespace {

TEST(ConnectionTable, TheLongestIdleConnectionMakesRoomAndBusyOnesNever) {
  auto table = std::make_shared<ConnectionTable>(3);
  std::vector<std::string> closed;
  auto admit = [&](std::string name) { return table->admit([&closed, name] { closed.push_back(name); }); };
  auto a = admit("a");
  auto b = admit("b");
  auto c = admit("c");
  b->set_idle(true);
  a->set_idle(true);
  c->set_idle(true);
  a->set_idle(false);  // a request came: a is busy again
  auto d = admit("d");
  ASSERT_NE(d, nullptr);
  auto e = admit("e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(closed, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(admit("f"), nullptr);  // a, d and e are busy
  EXPECT_EQ(closed.size(), 2u);
  b.reset();  // an evicted connection ends after it was taken out
  d.reset();
  EXPECT_EQ(table->size(), 2u);
  EXPECT_NE(admit("g"), nullptr);
}

TEST(ConnectionTable, CapFollowsTheDescriptorLimit) {
  EXPECT_EQ(connection_cap(0), 16u);
  EXPECT_EQ(connection_cap(256), 64u);
  EXPECT_EQ(connection_cap(1024), 448u);
  EXPECT_EQ(connection_cap(1u << 20), 4096u);
  EXPECT_EQ(connection_cap(UINT64_MAX), 4096u);
}

}  // namespace
}  // namespace zelvane::daemon
