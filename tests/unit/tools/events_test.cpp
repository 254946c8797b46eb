#include "tools/events.h"

#include <gtest/gtest.h>

namespace zelvane::tools {
namespace {

TEST(EventTimeText, MillisecondsOnlyWhenNotZero) {
  EXPECT_EQ(event_time_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(event_time_text(1500), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(event_time_text(1020), "1970-01-01T00:00:01.02Z");
  EXPECT_EQ(event_time_text(1001), "1970-01-01T00:00:01.001Z");
}

}  // namespace
}  // namespace zelvane::tools
